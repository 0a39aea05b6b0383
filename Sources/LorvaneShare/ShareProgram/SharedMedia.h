#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lorvane::share {

// The audio and video files among the share program's arguments, as absolute
// paths in the arguments' order (a file named twice stays twice). An argument
// is a path (a relative one is taken against `workingDirectory`; with an empty
// one it is dropped) or a file:// URI without a host; other URIs are dropped.
// A file is kept when it is a regular file (links followed, the path itself
// kept) whose MIME type by name and content is audio or video, or descends
// from one. Paths that are not valid UTF-8 cannot be handed over and are dropped.
std::vector<std::string> sharedMediaFiles(const std::vector<std::string>& arguments,
                                          const std::filesystem::path& workingDirectory);

}  // namespace lorvane::share
