#include "LorvaneCore/ModelIntegrity/SpeechModelCacheError.h"

namespace lorvane {

SpeechModelCacheError::SpeechModelCacheError(Code code, std::string description)
    : platform::DomainError(domainName, code, std::move(description)) {}

SpeechModelCacheError SpeechModelCacheError::unexpectedPath(const std::string& path) {
    return {unexpectedCachePath, "Refusing to remove unexpected speech model cache path: " + path};
}

SpeechModelCacheError SpeechModelCacheError::unsafePath(const std::string& path) {
    return {unsafeCachePath, "Refusing to remove unsafe speech model cache path: " + path};
}

SpeechModelCacheError SpeechModelCacheError::notEnoughDiskSpace(const std::string& failureDetail) {
    return {insufficientDiskSpace, failureDetail};
}

}  // namespace lorvane
