#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vokaline {

// The Kokoro engine's error. what() is the fixed English description; paths are
// file-system paths and numbers decimal. The texts say "vocab.json" whatever
// the vocabulary file is called.
class KokoroAneError : public std::runtime_error {
public:
    enum class Kind {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        audioConversionFailed,
    };

    static KokoroAneError modelNotLoaded(const std::string& name);
    static KokoroAneError downloadFailed(const std::string& reason);
    static KokoroAneError vocabMissing(const std::filesystem::path& file);
    static KokoroAneError vocabParseFailed(const std::filesystem::path& file, const std::string& reason);
    static KokoroAneError voicePackMissing(const std::filesystem::path& file);
    static KokoroAneError invalidVoicePack(const std::string& reason);
    static KokoroAneError phonemeSequenceTooLong(std::int64_t count);
    static KokoroAneError inputProcessingFailed(const std::string& reason);
    static KokoroAneError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
    // Keeps the stage's error; its description ends the text.
    static KokoroAneError predictionFailed(const std::string& stage, std::exception_ptr underlying);
    static KokoroAneError unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                const std::string& got);
    static KokoroAneError audioConversionFailed(const std::string& reason);

    Kind kind() const noexcept { return kind_; }
    // The name, reason or stage, as the case has it.
    const std::string& text() const noexcept { return text_; }
    const std::filesystem::path& file() const noexcept { return file_; }
    // phonemeSequenceTooLong: the count; acousticFramesExceedCap: have and cap.
    std::int64_t count() const noexcept { return count_; }
    std::int64_t cap() const noexcept { return cap_; }
    const std::string& expected() const noexcept { return expected_; }
    const std::string& got() const noexcept { return got_; }
    std::exception_ptr underlying() const noexcept { return underlying_; }

private:
    KokoroAneError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

    Kind kind_;
    std::string text_;
    std::filesystem::path file_;
    std::int64_t count_ = 0;
    std::int64_t cap_ = 0;
    std::string expected_;
    std::string got_;
    std::exception_ptr underlying_;
};

}  // namespace vokaline
