/*
 * Wraps the plain Tokenizer with the set of language-tag ids. decode removes tag ids before base
 * decoding, takes the language from the first tag that has a stored piece, and collapses runs of
 * spaces in the result. langTagTokenId is the reverse lookup, scanning the tag set for the piece
 * "<language>".
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"

#include <utility>

namespace vokaline {

namespace {

// The language a tag's piece names: "<xx>" without its brackets, any other piece whole.
std::string languageOfTag(const std::string& piece) {
    // Requiring size > 1 returns a lone "<" whole; "<>" gives an empty language.
    if (piece.size() > 1 && piece.front() == '<' && piece.back() == '>') return piece.substr(1, piece.size() - 2);
    return piece;
}

std::string collapsingSpaceRuns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
    return out;
}

}  // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<int64_t>& ids) const {
    NemotronMultilingualDecoded decoded;
    std::vector<int64_t> kept;
    kept.reserve(ids.size());
    for (const int64_t id : ids) {
        if (!langTagTokenIds_.contains(id)) {
            kept.push_back(id);
            continue;
        }
        // Later tags are still dropped from the text but do not change the language. A tag without
        // a piece leaves the language unset, so a later tag can still supply it.
        if (decoded.detectedLanguage) continue;
        if (const auto piece = base_.rawToken(id)) decoded.detectedLanguage = languageOfTag(*piece);
    }
    decoded.text = collapsingSpaceRuns(base_.decode(kept));
    return decoded;
}

std::optional<int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const {
    const std::string wanted = "<" + std::string(language) + ">";
    for (const int64_t id : langTagTokenIds_)  // ascending, so the lowest id wins
        if (const auto piece = base_.rawToken(id); piece && *piece == wanted) return id;
    return std::nullopt;
}

}  // namespace vokaline
