#pragma once

#include <filesystem>

// The folder into which every speech-synthesis engine and text front end
// downloads its models and data files: ~/.cache/vokaline. Each builds its own
// subfolders below it.
namespace vokaline::TtsCacheDirectory {

// Home folder + ".cache" + "vokaline" (HOME read at each call).
std::filesystem::path path();

// The folder's path, made with its missing parents when nothing exists there;
// whatever exists there already is returned as it is, without checking that it
// is a folder. A failed creation throws std::filesystem::filesystem_error.
// Safe to call from several threads at once.
std::filesystem::path ensure();

}  // namespace vokaline::TtsCacheDirectory
