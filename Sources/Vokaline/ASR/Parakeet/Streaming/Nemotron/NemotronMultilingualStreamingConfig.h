#pragma once

#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronModelShape.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vokaline {

// The multilingual Nemotron recognizer's configuration: the model shape plus
// the language prompts and the language-tag token ids.
struct NemotronMultilingualStreamingConfig : NemotronModelShape {
    int64_t numPrompts = 128;
    int64_t defaultPromptId = 101;
    std::map<std::string, int64_t> promptDictionary{{"auto", 101}};  // language code -> prompt id
    std::set<int64_t> langTagTokenIds;

    NemotronMultilingualStreamingConfig();

    // Reads a multilingual "metadata.json" (at most 4 MiB), keys of another
    // kind taking their defaults: "chunk_ms" follows the chunk frames read
    // (× 10), "total_mel_frames" too (+ 9), "blank_idx" the vocabulary size
    // read. Errors as NemotronStreamingConfig::fromMetadata, the format text
    // being "Invalid multilingual metadata.json format".
    static NemotronMultilingualStreamingConfig fromMetadata(const std::filesystem::path& file);

    // The prompt of a language code: exact, then with "_" as "-", then as
    // "xx-YY", then by its first piece; the default prompt otherwise (also
    // for no code or an empty one).
    int64_t promptId(std::optional<std::string_view> language) const;

    // The shape's checks, then the default prompt and every prompt of the
    // dictionary within the 32-bit signed range. Throws
    // ASRError.processingFailed("Invalid multilingual metadata: <key> <what>").
    void validate() const;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace vokaline
