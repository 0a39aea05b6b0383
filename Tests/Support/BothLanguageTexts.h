#pragma once

#include "Platform/DescriptionLanguage.h"
#include "Platform/LocalizedDescription.h"

#include <exception>
#include <string>
#include <utility>

namespace lorvane::testing {

// Both languages of an error's description: Russian, then English (the
// language descriptions are given in afterwards).
inline std::pair<std::string, std::string> bothTexts(const std::exception& error) {
    platform::setDescriptionLanguage(platform::DescriptionLanguage::russian);
    std::string russian = platform::localizedDescription(error);
    platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
    return {russian, platform::localizedDescription(error)};
}

}  // namespace lorvane::testing
