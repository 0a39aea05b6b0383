/*
 * Loads a byte-pair-encoding description from tokenizer.json and encodes text into token ids. load
 * validates the JSON, keeps the vocabulary, the well-formed merge rules and the added tokens, maps
 * each merge pair to its first index as its rank, and picks the fallback id of "<unk>". encode
 * normalizes the text, marks spaces with "▁" and splits it into characters. It then repeatedly
 * merges every occurrence of the lowest-ranked adjacent pair, keeping pair ranks between passes so
 * that only pairs touching a new token are looked up again. Finally it maps the tokens to ids.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.h"

#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/UnicodeText.h"

#include <optional>
#include <system_error>

namespace vokaline {

namespace fs = std::filesystem;

namespace {

// Far beyond any real description; a larger file is refused before it is read.
constexpr std::uintmax_t maximumDescriptionSize = 256u << 20;

// An object whose values all follow the integer rule.
std::optional<std::unordered_map<std::string, int64_t>> integerObject(const nlohmann::json& json) {
    // A non-object, or any value that platform::integralNumber refuses, rejects the whole object.
    if (!json.is_object()) return std::nullopt;
    std::unordered_map<std::string, int64_t> result;
    result.reserve(json.size());
    for (const auto& [key, value] : json.items()) {
        const auto id = platform::integralNumber(value);
        if (!id) return std::nullopt;
        result.emplace(key, *id);
    }
    return result;
}

// A rule "left right": leading spaces skipped, split at the next space, both
// pieces non-empty (the right one keeps any further spaces).
std::optional<std::pair<std::string, std::string>> mergeRule(std::string_view rule) {
    // Examples: "  a b" gives ("a", "b"); "a  b" gives ("a", " b"); "ab" and "a " give nothing.
    const size_t start = rule.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    const size_t space = rule.find(' ', start);
    if (space == std::string_view::npos || space + 1 == rule.size()) return std::nullopt;
    return std::pair<std::string, std::string>(rule.substr(start, space - start), rule.substr(space + 1));
}

// "added_tokens" as an array of objects; anything else gives no entries.
std::unordered_map<std::string, int64_t> addedTokensOf(const nlohmann::json& root) {
    std::unordered_map<std::string, int64_t> added;
    const auto field = root.find("added_tokens");
    // A missing or non-array field gives an empty map.
    if (field == root.end() || !field->is_array()) return added;
    // A single non-object element discards every entry.
    for (const auto& entry : *field)
        if (!entry.is_object()) return {};
    for (const auto& entry : *field) {
        const auto content = entry.find("content");
        const auto id = entry.find("id");
        // Entries without a string content or without an id are skipped, as are ids that are not
        // integral; a later entry with the same content overwrites an earlier one.
        if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
        if (const auto value = platform::integralNumber(*id)) added[content->get<std::string>()] = *value;
    }
    return added;
}

}  // namespace

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const fs::path& file) {
    return Error(Kind::fileNotFound, "tokenizer.json not found at " + file.string());
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& message) {
    return Error(Kind::invalidJSON, "Invalid JSON: " + message);
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& path) {
    return Error(Kind::missingField, "Missing required field: " + path);
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    return Error(Kind::unsupportedTokenizerType, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.");
}

size_t BpeTokenizer::PairHash::operator()(std::pair<std::string_view, std::string_view> pair) const noexcept {
    const size_t left = std::hash<std::string_view>()(pair.first);
    const size_t right = std::hash<std::string_view>()(pair.second);
    // Mixes the right hash into the left with shifts, so (a, b) and (b, a) usually hash
    // differently.
    return left ^ (right + 0x9e3779b97f4a7c15ull + (left << 6) + (left >> 2));
}

BpeTokenizer BpeTokenizer::load(const fs::path& folder) {
    const fs::path file = folder / "tokenizer.json";
    std::error_code error;
    // fs::exists with an error code returns false when the check itself fails, so that case is
    // also reported as not found.
    if (!fs::exists(file, error)) throw Error::fileNotFound(file);
    // The read is limited to maximumDescriptionSize (256 × 2^20 bytes); read and parse errors
    // propagate unchanged.
    const nlohmann::json root = platform::parseJson(platform::readFileContents(file, maximumDescriptionSize));
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");

    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());
    const auto vocab = model->find("vocab");
    auto vocabulary = vocab == model->end() ? std::nullopt : integerObject(*vocab);
    if (!vocabulary) throw Error::missingField("model.vocab");
    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
    // Every rule must be a string before any rule is kept; one non-string rule fails the whole
    // load.
    for (const auto& rule : *merges)
        if (!rule.is_string()) throw Error::missingField("model.merges");

    BpeTokenizer tokenizer;
    tokenizer.vocab_ = std::move(*vocabulary);
    for (const auto& rule : *merges)
        if (auto pair = mergeRule(rule.get_ref<const std::string&>())) tokenizer.merges_.push_back(std::move(*pair));
    tokenizer.addedTokens_ = addedTokensOf(root);

    tokenizer.ranks_.reserve(tokenizer.merges_.size());
    for (size_t rank = 0; rank < tokenizer.merges_.size(); ++rank)
        tokenizer.ranks_.emplace(tokenizer.merges_[rank], rank);  // keeps the first rank of a repeated rule
    // Added tokens are checked before the vocabulary. If "<unk>" is in neither, fallbackId_ keeps
    // 0.
    const std::string unknown(unknownToken);
    if (const auto added = tokenizer.addedTokens_.find(unknown); added != tokenizer.addedTokens_.end())
        tokenizer.fallbackId_ = added->second;
    else if (const auto known = tokenizer.vocab_.find(unknown); known != tokenizer.vocab_.end())
        tokenizer.fallbackId_ = known->second;
    return tokenizer;
}

size_t BpeTokenizer::rankOf(std::string_view left, std::string_view right) const {
    const auto found = ranks_.find(std::pair<std::string_view, std::string_view>(left, right));
    // A pair with no rule gets noRank, the largest size_t, which is above every real rank and is
    // ignored by the minimum search in encode.
    return found == ranks_.end() ? noRank : found->second;
}

int64_t BpeTokenizer::idOf(const std::string& token) const {
    // Added tokens take precedence over a vocabulary entry with the same text.
    if (const auto added = addedTokens_.find(token); added != addedTokens_.end()) return added->second;
    if (const auto known = vocab_.find(token); known != vocab_.end()) return known->second;
    return fallbackId_;
}

std::vector<int64_t> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                          bool prependWordBoundary) const {
    // Lower-casing happens before NFKC. NFKC also turns a no-break space into U+0020, so it
    // becomes "▁" below.
    std::string normalized = platform::normalizedNFKC(platform::lowercasedLocaleIndependent(text));
    std::string marked = prependWordBoundary ? std::string(wordBoundary) : std::string();
    // "▁" takes three bytes in UTF-8, so reserving three bytes per byte covers text made only of
    // spaces.
    marked.reserve(marked.size() + normalized.size() * 3);
    // The loop works byte by byte. UTF-8 continuation bytes never equal 0x20, so multi-byte
    // characters are copied intact and only U+0020 is replaced.
    for (const char c : normalized) {
        if (c == ' ')
            marked += wordBoundary;
        else
            marked += c;
    }

    std::vector<std::string> tokens;
    for (const std::string_view character : platform::splitIntoCharacters(marked)) tokens.emplace_back(character);
    // Empty text without the leading marker gives no ids.
    if (tokens.empty()) return {};

    // ranks[i] is the rank of the pair (tokens[i], tokens[i + 1]); only pairs
    // next to a merged token are looked up again after a pass.
    std::vector<size_t> ranks(tokens.size() - 1);
    for (size_t i = 0; i + 1 < tokens.size(); ++i) ranks[i] = rankOf(tokens[i], tokens[i + 1]);
    std::vector<std::string> merged;
    std::vector<size_t> mergedRanks;
    std::vector<size_t> origin;  // per merged token: its old index, or noRank when it is new
    // Stops when fewer than two tokens remain or no adjacent pair has a rule.
    while (tokens.size() >= 2) {
        size_t best = noRank;
        for (const size_t rank : ranks) best = std::min(best, rank);
        // All remaining pairs have noRank, so no rule applies anywhere.
        if (best == noRank) break;

        // One pass: every non-overlapping occurrence of the best pair, left to right.
        merged.clear();
        origin.clear();
        for (size_t i = 0; i < tokens.size();) {
            // Each rank belongs to exactly one rule, so an equal rank identifies the best pair
            // itself. Example: tokens a, a, a with (a, a) best give "aa", a, because occurrences
            // are taken left to right without overlap.
            if (i + 1 < tokens.size() && ranks[i] == best) {
                merged.push_back(tokens[i] + tokens[i + 1]);
                origin.push_back(noRank);
                i += 2;
            } else {
                merged.push_back(std::move(tokens[i]));
                origin.push_back(i);
                i += 1;
            }
        }
        // At least one pair merged, so merged holds at least one token and the size minus one
        // can't underflow.
        mergedRanks.assign(merged.size() - 1, noRank);
        for (size_t j = 0; j + 1 < merged.size(); ++j)
            mergedRanks[j] =
                origin[j] != noRank && origin[j + 1] != noRank ? ranks[origin[j]] : rankOf(merged[j], merged[j + 1]);
        // Swapping lets the next pass reuse both buffers instead of allocating new ones.
        std::swap(tokens, merged);
        std::swap(ranks, mergedRanks);
    }

    std::vector<int64_t> ids;
    ids.reserve(tokens.size());
    // Each final token is mapped to an id through added tokens, the vocabulary, then the fallback
    // id.
    for (const std::string& token : tokens) ids.push_back(idOf(token));
    return ids;
}

}  // namespace vokaline
