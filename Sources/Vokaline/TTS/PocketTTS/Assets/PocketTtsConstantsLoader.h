#pragma once

#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceCacheSnapshot.h"
#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsVoiceData.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// Reads a downloaded language pack's "constants_bin" folder: the float
// constants, the tokenizer and the shipped voices (safetensors files of
// per-layer key/value caches). Keeps no state; every call may run on any
// thread. A bundle or a voice is returned whole or not at all; files that
// cannot be read throw platform::PosixError unchanged.
class PocketTtsConstantsLoader {
public:
    // What is wrong with a pack's file. The description renders the case with
    // its payload: invalidSize("bos_emb", expected: 32, actual: 33).
    class LoadError : public std::runtime_error {
    public:
        enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

        static LoadError fileNotFound(std::string what);
        static LoadError invalidSize(std::string label, std::int64_t expected, std::int64_t actual);
        static LoadError malformed(std::string message);
        static LoadError tokenizerLoadFailed(std::string description);

        Kind kind() const noexcept { return kind_; }
        const std::string& text() const noexcept { return text_; }
        // The two numbers of invalidSize (0 for the other cases).
        std::int64_t expected() const noexcept { return expected_; }
        std::int64_t actual() const noexcept { return actual_; }

        friend bool operator==(const LoadError& a, const LoadError& b) noexcept {
            return a.kind_ == b.kind_ && a.text_ == b.text_ && a.expected_ == b.expected_ && a.actual_ == b.actual_;
        }

    private:
        LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual);

        Kind kind_;
        std::string text_;
        std::int64_t expected_;
        std::int64_t actual_;
    };

    // Where a tensor's bytes lie in a safetensors file.
    struct SafetensorsTensor {
        std::string dtype;
        std::vector<std::int64_t> shape;
        // Counted from the start of the file.
        std::int64_t byteOffset = 0;
        std::int64_t byteCount = 0;

        friend bool operator==(const SafetensorsTensor&, const SafetensorsTensor&) = default;
    };

    // The pack's bos_emb.bin, text_embed_table.bin, tokenizer.model and, when
    // present, bos_before_voice.bin.
    static PocketTtsConstantsBundle load(const std::filesystem::path& pack);

    // The shipped voice `name` (cleaned as below) from the pack's
    // constants_bin/<name>.safetensors: no prompt, and its cache snapshot.
    static PocketTtsVoiceData loadVoice(std::string_view name, const std::filesystem::path& pack);

    // The characters of a voice name that are letters, numbers (a character
    // classed by its first scalar) or "_", in order; "../alba" gives "alba".
    static std::string cleanedVoiceName(std::string_view name);

    // The tensors a safetensors image declares, each checked to lie inside the
    // image. Messages start with fileLabel + ".safetensors: ".
    static std::map<std::string, SafetensorsTensor> parseSafetensors(std::span<const std::uint8_t> data,
                                                                     const std::string& fileLabel);

    // The per-layer caches and offsets of a voice file's image.
    static PocketTtsVoiceCacheSnapshot voiceSnapshot(std::span<const std::uint8_t> data, const std::string& voiceName);
};

}  // namespace vokaline
