#pragma once

#include <string>

namespace lorvane {

// The user's locale as the process environment names it (LC_ALL, else LANG)
// without its character set or modifier ("ru_RU" of "ru_RU.UTF-8"); "" (the
// root locale) when neither is set or it is "C" or "POSIX".
std::string environmentLocaleName();

}  // namespace lorvane
