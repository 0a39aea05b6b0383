#pragma once

#include "Vokaline/Shared/AppLogger.h"

#include <filesystem>
#include <string>

namespace vokaline::nemotron {

// The compiled bundle `compiled` of `folder`; otherwise the package
// `uncompiled` compiled once ("Compiling <package> to .mlmodelc (first run
// only)...") and cached beside it as "<compiled's stem>.mlmodelc". When the
// cache cannot be written it warns "Could not cache compiled model next to
// .mlpackage (<description>); using temp path." and returns the compiler's
// temporary bundle. Locators of one package (threads or processes) take
// turns on an advisory lock of the package folder, so it is compiled once.
// Throws ASRError.processingFailed ("Could not find <compiled> or
// <uncompiled> in <folder>") without either, or the compiler's MLModelError.
std::filesystem::path locateModelBundle(const std::filesystem::path& folder, const std::string& compiled,
                                        const std::string& uncompiled, const AppLogger& logger);

}  // namespace vokaline::nemotron
