/*
 * Builds the multilingual recognizer's configuration from built-in values or from a
 * "metadata.json", and maps language codes to prompt ids. fromMetadata reads the JSON object
 * through the shared nemotron helpers. It first takes the chunk frames and vocabulary size,
 * derives the remaining shape defaults from them, and lets readModelShape fill the shape. It then
 * reads the prompt fields and language-tag ids, each with its own fallback. promptId tries the
 * dictionary in widening steps, and validate adds 32-bit prompt checks after the shape's own
 * checks.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"

#include "Platform/JSON/JsonReader.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronMetadata.h"
#include "Vokaline/Shared/SaturatingArithmetic.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace vokaline {

namespace {

// Serves as both the vocabulary size and the blank id, so by default the blank id equals
// vocabSize.
constexpr int64_t defaultVocabSize = 13087;

// Only these five fields and the two cache shapes are set; sample rate, mel features, pre-encode
// cache, encoder and decoder sizes keep NemotronModelShape's defaults. The channel cache's third
// dimension is 56 here, against 70 in the English shape.
NemotronModelShape multilingualShape(int64_t chunkMelFrames, int64_t chunkMs, int64_t totalMelFrames, int64_t vocabSize,
                                     int64_t blankIdx) {
    NemotronModelShape shape;
    shape.chunkMelFrames = chunkMelFrames;
    shape.chunkMs = chunkMs;
    shape.totalMelFrames = totalMelFrames;
    shape.vocabSize = vocabSize;
    shape.blankIdx = blankIdx;
    shape.cacheChannelShape = {1, 24, 56, 1024};
    shape.cacheTimeShape = {1, 24, 1024, 8};
    return shape;
}

// An object whose values are all whole numbers.
std::optional<std::map<std::string, int64_t>> promptMap(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_object()) return std::nullopt;
    std::map<std::string, int64_t> prompts;
    for (const auto& [language, id] : member->items()) {
        const auto number = platform::integralNumber(id);
        // A single non-integral value discards the whole map, so the caller's {"auto": 101}
        // fallback applies instead of a partial dictionary.
        if (!number) return std::nullopt;
        prompts.emplace(language, *number);
    }
    return prompts;
}

}  // namespace

// The built-in values are the 1120 ms export: 112 new frames, 121 in all, and blank at 13087.
NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig()
    : NemotronModelShape(multilingualShape(112, 1120, 121, defaultVocabSize, defaultVocabSize)) {}

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromMetadata(
    const std::filesystem::path& file) {
    using namespace nemotron;
    const nlohmann::json object = readMetadataObject(file, "Invalid multilingual metadata.json format");
    // Chunk frames and vocabulary size are read first because the defaults for chunk_ms,
    // total_mel_frames and blank_idx derive from them. For example, 56 frames and no other keys
    // give 560 ms and 65 total frames. The saturating helpers keep huge values from overflowing,
    // and validate then refuses them.
    const int64_t chunkMelFrames = wholeNumber(object, "chunk_mel_frames").value_or(112);
    const int64_t vocabSize = wholeNumber(object, "vocab_size").value_or(defaultVocabSize);
    // The total's default adds the constant 9, whatever "pre_encode_cache" says.
    const NemotronModelShape defaults = multilingualShape(chunkMelFrames, saturatingMultiply(chunkMelFrames, 10),
                                                          saturatingAdd(chunkMelFrames, 9), vocabSize, vocabSize);
    NemotronMultilingualStreamingConfig config;
    readModelShape(object, defaults, config);
    config.numPrompts = wholeNumber(object, "num_prompts").value_or(128);
    config.defaultPromptId = wholeNumber(object, "default_prompt_id").value_or(101);
    // A dictionary that is read replaces the default entirely, so it has an "auto" entry only if
    // the file gives one.
    config.promptDictionary =
        promptMap(object, "prompt_dictionary").value_or(std::map<std::string, int64_t>{{"auto", 101}});
    // Duplicate ids collapse in the set; when the key yields nothing, no token counts as a
    // language tag.
    const auto tags = wholeNumbers(object, "lang_tag_token_ids").value_or(std::vector<int64_t>{});
    config.langTagTokenIds = std::set<int64_t>(tags.begin(), tags.end());
    return config;
}

// Example "EN_us": exact "EN_us" fails, "EN-us" fails, then "en-US", then "en", and finally the
// default prompt.
int64_t NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> language) const {
    if (!language || language->empty()) return defaultPromptId;
    const auto lookup = [&](const std::string& key) -> std::optional<int64_t> {
        const auto found = promptDictionary.find(key);
        if (found == promptDictionary.end()) return std::nullopt;
        return found->second;
    };
    std::string code(*language);
    if (const auto id = lookup(code)) return *id;
    std::replace(code.begin(), code.end(), '_', '-');
    if (const auto id = lookup(code)) return *id;
    // Split at the first "-" that follows a non-empty piece; empty pieces are dropped.
    const size_t start = code.find_first_not_of('-');
    if (start == std::string::npos) return defaultPromptId;
    const size_t separator = code.find('-', start);
    const std::string first =
        code.substr(start, separator == std::string::npos ? std::string::npos : separator - start);
    const std::string second = separator == std::string::npos ? std::string() : code.substr(separator + 1);
    // A trailing separator such as "fr-" leaves second empty, so only "fr" is tried.
    if (!second.empty())
        if (const auto id = lookup(platform::lowercasedLocaleIndependent(first) + "-" +
                                   platform::uppercasedLocaleIndependent(second)))
            return *id;
    if (const auto id = lookup(platform::lowercasedLocaleIndependent(first))) return *id;
    return defaultPromptId;
}

// The subject is passed to the shape's checks so every message reads "Invalid multilingual
// metadata: …". Beyond that, only defaultPromptId and the dictionary's values get the 32-bit check
// here.
void NemotronMultilingualStreamingConfig::validate() const {
    const std::string subject = "multilingual metadata";
    NemotronModelShape::validate(subject);
    const auto requireInt32 = [&](const std::string& key, int64_t value) {
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
            throw ASRError::processingFailed("Invalid " + subject + ": " + key + " " + std::to_string(value) +
                                             " is outside the 32-bit range");
    };
    requireInt32("default_prompt_id", defaultPromptId);
    // The key carries the language, so a failure reads, for example, "prompt_dictionary de
    // 5000000000 is outside the 32-bit range".
    for (const auto& [language, prompt] : promptDictionary) requireInt32("prompt_dictionary " + language, prompt);
}

}  // namespace vokaline
