#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace lorvane {

// Keeps a dropped payload that exists nowhere on disk: a fresh private folder
// "Дропнутое-XXXXXXXX" in the program's private temporary folder, holding the
// bytes as `fileName` with mode 0600. Every call makes a folder of its own,
// and nothing here removes it. Returns the copy's path; throws when the folder
// or the file cannot be made.
std::filesystem::path writeDroppedCopy(std::string_view bytes, const std::string& fileName);

// What a failed copy is logged with: the error's description, never a path.
std::string droppedCopyFailure(const std::exception_ptr& error);

}  // namespace lorvane
