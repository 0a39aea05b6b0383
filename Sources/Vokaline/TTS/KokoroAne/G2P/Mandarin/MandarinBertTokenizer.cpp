/*
 * Builds a BERT-style Mandarin character tokenizer from a vocabulary file holding one token per
 * line, where each line's zero-based index is its id. Construction resolves the [CLS], [SEP],
 * [PAD] and [UNK] ids once and throws if any is absent. encode then wraps the characters in [CLS]
 * and [SEP] and pads to the requested length. It also records where each character's token sits.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"

#include "Platform/Files/FileContents.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <algorithm>

namespace vokaline {

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(const std::string& token) {
    return LoadError(Kind::missingSpecialToken, "BERT vocab is missing required special token '" + token + "'");
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::emptyVocab(const std::filesystem::path& file) {
    return LoadError(Kind::emptyVocab, "BERT vocab at " + file.string() + " is empty");
}

// The special tokens are looked up by exact spelling, and a missing one throws LoadError. parse
// always goes through this constructor, so a tokenizer without them is never returned.
MandarinBertTokenizer::MandarinBertTokenizer(TextMap<std::int32_t> vocab) : vocab_(std::move(vocab)) {
    const auto special = [&](const char* token) {
        const auto found = vocab_.find(token);
        if (found == vocab_.end()) throw LoadError::missingSpecialToken(token);
        return found->second;
    };
    clsId_ = special("[CLS]");
    sepId_ = special("[SEP]");
    padId_ = special("[PAD]");
    unkId_ = special("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& file) {
    const std::string text = platform::readFileContents(file, TtsFileLimits::maximumReadSize);
    // Invalid UTF-8 is rejected before parsing, so normalisation only sees well-formed text.
    if (!platform::isValidUTF8(text)) throw platform::DecodingError("", file.string() + " is not valid UTF-8");
    return parse(text);
}

MandarinBertTokenizer MandarinBertTokenizer::parse(std::string_view text) {
    TextMap<std::int32_t> vocab;
    std::int32_t id = 0;
    // Ids count lines from zero, blank lines included, so the file's 101st line gets id 100. A
    // final newline adds no extra token, but an inner blank line takes an id under an empty key,
    // and a duplicate line keeps the later id. An empty file gives an empty map, which the
    // constructor rejects for lacking [CLS].
    for (std::size_t position = 0;; ++id) {
        const std::size_t feed = text.find('\n', position);
        if (feed == std::string_view::npos && position == text.size()) break;  // the empty last line
        std::string_view line = text.substr(position, feed == std::string_view::npos ? text.npos : feed - position);
        // Lines ending in CRLF lose the "\r", so Windows-style files give the same keys.
        if (line.ends_with('\r')) line.remove_suffix(1);
        vocab[platform::normalizedNFC(line)] = id;
        if (feed == std::string_view::npos) break;
        position = feed + 1;
    }
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(std::span<const std::string_view> characters,
                                                             int maxLength) const {
    if (maxLength < 2) throw std::invalid_argument("a token sequence needs room for [CLS] and [SEP]");
    // Characters beyond maxLength - 2 are cut off. With maxLength 5 and four characters, three are
    // kept: [CLS] c0 c1 c2 [SEP].
    const std::size_t kept = std::min(characters.size(), static_cast<std::size_t>(maxLength - 2));
    Encoded encoded;
    encoded.inputIds.reserve(static_cast<std::size_t>(maxLength));
    encoded.inputIds.push_back(clsId_);
    encoded.tokenPositionForChar.reserve(kept);
    for (std::size_t k = 0; k < kept; ++k) {
        const auto found = vocab_.find(platform::normalizedNFC(characters[k]));
        // There is one token per kept character, so character k maps to position k + 1, just after
        // [CLS]; unknown characters still get a slot, as [UNK].
        encoded.tokenPositionForChar.push_back(static_cast<int>(encoded.inputIds.size()));
        encoded.inputIds.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
    encoded.inputIds.push_back(sepId_);
    // The mask is 1 over [CLS], the kept characters and [SEP], then 0 for padding. For example,
    // maxLength 8 with three characters gives five 1s and three 0s. Token types are all 0, one
    // segment.
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    encoded.inputIds.resize(static_cast<std::size_t>(maxLength), padId_);
    encoded.attentionMask.resize(static_cast<std::size_t>(maxLength), 0);
    encoded.tokenTypeIds.assign(static_cast<std::size_t>(maxLength), 0);
    return encoded;
}

}  // namespace vokaline
