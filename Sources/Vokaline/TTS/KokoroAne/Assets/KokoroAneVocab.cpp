/*
 * Builds the Kokoro phoneme vocabulary from a map or a JSON file and turns a phoneme string into
 * token ids. Both ways of building it store keys in Unicode form C. Because of that, encode can
 * look a character up by its raw spelling first and normalise it only when that lookup misses.
 */
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneVocab.h"

#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneConstants.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/Shared/JsonInteger.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

namespace vokaline {

// Two input keys that normalise to the same form C spelling collapse into one entry, and the one
// visited later overwrites the id.
KokoroAneVocab::KokoroAneVocab(const TextMap<std::int32_t>& map) {
    map_.reserve(map.size());
    for (const auto& [character, id] : map) map_[platform::normalizedNFC(character)] = id;
}

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path& file) {
    std::error_code ignored;
    // exists() with an error code returns false instead of throwing when the status cannot be
    // read, so such a path is also reported as vocabMissing.
    if (!std::filesystem::exists(file, ignored)) throw KokoroAneError::vocabMissing(file);
    const nlohmann::json document =
        platform::parseJson(platform::readFileContents(file, TtsFileLimits::maximumReadSize));
    if (!document.is_object()) throw KokoroAneError::vocabParseFailed(file, "expected top-level JSON object");
    KokoroAneVocab vocab;
    vocab.map_.reserve(document.size());
    for (const auto& [name, value] : document.items()) {
        // Empty names and names spanning more than one grapheme cluster are skipped, as are values
        // plainInt32 gives no id for. A duplicate after normalising keeps the later member.
        if (name.empty() || platform::characterCount(name) != 1) continue;
        if (const auto id = plainInt32(value)) vocab.map_[platform::normalizedNFC(name)] = *id;
    }
    return vocab;
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
    const std::vector<std::string_view> characters = platform::splitIntoCharacters(phonemes);
    // The limit counts characters before bos and eos are added, so a sequence at the limit encodes
    // to limit + 2 ids.
    if (characters.size() > static_cast<size_t>(KokoroAneConstants::maxPhonemeLength))
        throw KokoroAneError::phonemeSequenceTooLong(static_cast<std::int64_t>(characters.size()));
    std::vector<std::int32_t> ids;
    ids.reserve(characters.size() + 2);
    ids.push_back(KokoroAneConstants::bosTokenId);
    for (const std::string_view character : characters) {
        auto found = map_.find(character);
        // ASCII is already in form C, so only a non-ASCII miss is retried normalised. For example,
        // "e" followed by a combining acute misses raw and then matches the precomposed "é" key.
        if (found == map_.end() && !platform::isASCII(character)) found = map_.find(platform::normalizedNFC(character));
        if (found != map_.end()) ids.push_back(found->second);
    }
    ids.push_back(KokoroAneConstants::eosTokenId);
    return ids;
}

}  // namespace vokaline
