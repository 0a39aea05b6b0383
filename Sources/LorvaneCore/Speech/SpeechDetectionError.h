#pragma once

#include <stdexcept>
#include <string>

namespace lorvane {

// Failures of the silence trimming, with their Russian description as what().
class SpeechDetectionError : public std::runtime_error {
public:
    enum class Kind { audioUnreadable, noSpeechFound };

    // The file could not be read; `reason` is the reader's text, "пустой файл"
    // or "не удалось выделить буфер".
    static SpeechDetectionError audioUnreadable(std::string reason);
    static SpeechDetectionError noSpeechFound();

    Kind kind() const noexcept { return kind_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    SpeechDetectionError(Kind kind, std::string reason, const std::string& description);

    Kind kind_;
    std::string reason_;
};

}  // namespace lorvane
