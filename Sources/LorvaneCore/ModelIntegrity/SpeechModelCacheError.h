#pragma once

#include "Platform/Http/DomainError.h"

#include <string>

namespace lorvane {

// The application's refusals around the speech model cache: errors of the
// domain "Lorvane" whose code callers may match and whose English description
// is shown as it is.
class SpeechModelCacheError : public platform::DomainError {
public:
    static constexpr const char* domainName = "Lorvane";
    enum Code : long {
        unexpectedCachePath = -3,    // outside the speech package's support folder
        unsafeCachePath = -4,        // reached through a link or something other than folders
        insufficientDiskSpace = -8,  // a model download would not fit
    };

    static SpeechModelCacheError unexpectedPath(const std::string& path);
    static SpeechModelCacheError unsafePath(const std::string& path);
    static SpeechModelCacheError notEnoughDiskSpace(const std::string& failureDetail);

private:
    SpeechModelCacheError(Code code, std::string description);
};

}  // namespace lorvane
