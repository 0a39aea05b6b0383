#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

class QMimeType;

namespace lorvane {

// Extensions (lower case) of formats the converter reads that the desktop's
// type database may not call audio or video.
inline constexpr std::array<std::string_view, 11> readableByFFmpeg = {"ogg", "oga",  "opus", "webm", "mkv", "amr",
                                                                      "wma", "flac", "m4b",  "aiff", "aif"};

// Where a file's type comes from: the type database by name and content (a
// regular file's content only), and by extension alone.
struct MediaTypeLookups {
    std::function<QMimeType(const std::filesystem::path&)> byNameAndContent;
    std::function<QMimeType(const std::filesystem::path&)> byExtension;

    // The desktop's shared MIME database.
    static MediaTypeLookups system();
};

// Whether the file is a recording: its type by name and content (or one of
// that type's ancestors) is audio or video; else its type by extension is;
// else its lower-cased extension is one of readableByFFmpeg.
bool isRecording(const std::filesystem::path& file);
bool isRecording(const std::filesystem::path& file, const MediaTypeLookups& types);

// Whether the lower-cased extension (without its dot) is one of readableByFFmpeg.
bool isReadableByFFmpeg(std::string_view extension);

// The recordings among the files, in order.
std::vector<std::filesystem::path> recordingsAmong(const std::vector<std::filesystem::path>& files);

}  // namespace lorvane
