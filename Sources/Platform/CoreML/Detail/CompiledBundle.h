#pragma once

// Writing a compiled model folder from a validated package. Private to the
// model runtime.

#include <filesystem>
#include <string>
#include <vector>

namespace coreml {

// Makes a fresh "compiled-XXXXXX" folder (0700) below the program's private
// temporary folder and writes "<stem>.mlmodelc" into it: the compiled-data
// header, then `files` (paths relative to `package`, kept relative) copied
// from the package. Returns the bundle's path. On any failure removes what it
// wrote and throws MLModelError compilationFailed naming the package.
std::filesystem::path writeCompiledBundle(const std::filesystem::path& package, const std::string& stem,
                                          const std::vector<std::filesystem::path>& files);

}  // namespace coreml
