#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace lorvane {

// Extensions (lower case) of formats the converter reads that the desktop's
// type database may not call audio or video.
inline constexpr std::array<std::string_view, 11> readableByFFmpeg = {"ogg", "oga",  "opus", "webm", "mkv", "amr",
                                                                      "wma", "flac", "m4b",  "aiff", "aif"};

// Whether the file is a recording: its type by name and content (a regular
// file's content only; or one of
// that type's ancestors) is audio or video; else its type by extension is;
// else its lower-cased extension is one of readableByFFmpeg.
bool isRecording(const std::filesystem::path& file);

// The recordings among the files, in order.
std::vector<std::filesystem::path> recordingsAmong(const std::vector<std::filesystem::path>& files);

}  // namespace lorvane
