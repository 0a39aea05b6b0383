#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace lorvane {

// The failures of a media import, each with the Russian text the queue shows.
class MediaImportError : public std::runtime_error {
public:
    enum class Kind { fileMissing, noAudioTrack, ffmpegMissing, ffmpegFailed, cancelled };

    // "Файл не найден: <full path>"
    static MediaImportError fileMissing(const std::filesystem::path& source);
    // "В файле нет звуковой дорожки: <source name>"
    static MediaImportError noAudioTrack(const std::filesystem::path& source);
    static MediaImportError ffmpegMissing(const std::filesystem::path& source);
    // "Не удалось извлечь звук (код <status>): <output>"
    static MediaImportError ffmpegFailed(int status, const std::string& output);
    // "Отменено"
    static MediaImportError cancelled();

    Kind kind() const noexcept { return kind_; }
    // The source of fileMissing, noAudioTrack and ffmpegMissing.
    const std::filesystem::path& source() const noexcept { return source_; }
    // The exit status and trimmed error output of ffmpegFailed.
    int status() const noexcept { return status_; }
    const std::string& output() const noexcept { return output_; }

private:
    MediaImportError(Kind kind, const std::string& description, std::filesystem::path source = {}, int status = 0,
                     std::string output = {})
        : std::runtime_error(description),
          kind_(kind),
          source_(std::move(source)),
          status_(status),
          output_(std::move(output)) {}

    Kind kind_;
    std::filesystem::path source_;
    int status_;
    std::string output_;
};

}  // namespace lorvane
