#pragma once

#include "Platform/DescriptionLanguage.h"

#include <exception>
#include <string>

namespace platform {

// An error's description for the user. The platform's own errors (URLError,
// PosixError, FileError) have one in each language; any other error gives its
// own text (what()) whichever language is asked for. Without a language, the
// one the application set at start.
std::string localizedDescription(const std::exception& error, DescriptionLanguage language);
std::string localizedDescription(const std::exception& error);
// The same for a caught exception; `unknown` when it is no std::exception.
std::string localizedDescription(const std::exception_ptr& error, const std::string& unknown);

}  // namespace platform
