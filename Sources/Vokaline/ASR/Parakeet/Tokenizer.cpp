/*
 * Loads a JSON vocabulary, keeping the object verbatim plus an id-keyed copy, used for decoding,
 * of the entries whose keys parse as integers.
 */
#include "Vokaline/ASR/Parakeet/Tokenizer.h"

#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "Vokaline/Shared/DecimalInteger.h"

namespace vokaline {

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const nlohmann::json json = platform::parseJson(platform::readFileContents(vocabPath));
    if (!json.is_object()) throw TokenizerError(vocabPath);
    for (const auto& [key, value] : json.items()) {
        // A single non-string value rejects the whole file, so no partial vocabulary is kept.
        if (!value.is_string()) throw TokenizerError(vocabPath);
        vocab_.emplace(key, value.get<std::string>());
    }
    // Keys that are not decimal integers stay only in vocab_ and never decode.
    for (const auto& [key, piece] : vocab_)
        if (const auto id = parseDecimalInteger(key)) idToToken_[*id] = piece;
}

std::string Tokenizer::decode(const std::vector<int64_t>& ids) const { return decodeCtcTokenIds(ids, idToToken_); }

std::optional<std::string> Tokenizer::piece(int64_t id) const {
    const auto found = idToToken_.find(id);
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

}  // namespace vokaline
