#pragma once

#include "Platform/Http/DomainError.h"

#include <string>

namespace lorvane {

// The application's refusals around the speech model cache: errors of the
// domain "Lorvane" whose code callers may match, with an English description
// (what()) and a Russian one for the Russian interface.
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
    static SpeechModelCacheError notEnoughDiskSpace(const std::string& failureDetail,
                                                    const std::string& russianFailureDetail);

private:
    SpeechModelCacheError(Code code, std::string description, std::string russianDescription);
};

}  // namespace lorvane
