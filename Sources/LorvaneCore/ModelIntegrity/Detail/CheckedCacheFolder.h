#pragma once

#include "Platform/Files/FileDescriptor.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The check and the removal of a model cache folder through open folder
// descriptors: the support folder and every step below it are opened in turn,
// none through a link, and the removal works on what was opened, so a path
// swapped meanwhile cannot send it elsewhere.
namespace lorvane::detail {

struct CheckedCacheFolder {
    platform::FileDescriptor parent;  // the folder that holds it
    std::string name;                 // its name there
    platform::FileDescriptor folder;  // the folder itself
};

// The folder opened step by step from the support folder, when it lies
// strictly below it and every step is a real folder; none otherwise.
std::optional<CheckedCacheFolder> openCheckedCacheFolder(const std::filesystem::path& directory,
                                                         const std::filesystem::path& support);

// False when nothing is at `directory`; SpeechModelCacheError (-4) when the
// check fails; else removes the folder that was checked, with its contents,
// and gives true (a failure is a std::filesystem::filesystem_error).
// `betweenCheckAndRemoval` runs after the check, before anything is removed.
bool removeCheckedCacheFolder(const std::filesystem::path& directory, const std::filesystem::path& support,
                              const std::function<void()>& betweenCheckAndRemoval = {});

}  // namespace lorvane::detail
