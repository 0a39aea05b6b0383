/*
 * Builds the three cache refusals, each with its fixed code, an English text and a Russian text.
 */
#include "LorvaneCore/ModelIntegrity/SpeechModelCacheError.h"

namespace lorvane {

SpeechModelCacheError::SpeechModelCacheError(Code code, std::string description, std::string russianDescription)
    : platform::DomainError(domainName, code, std::move(description), std::move(russianDescription)) {}

SpeechModelCacheError SpeechModelCacheError::unexpectedPath(const std::string& path) {
    // The path is appended unchanged to both texts.
    return {unexpectedCachePath, "Refusing to remove unexpected speech model cache path: " + path,
            "Папка кэша модели лежит не там, где ей положено, — не удаляю: " + path};
}

SpeechModelCacheError SpeechModelCacheError::unsafePath(const std::string& path) {
    return {unsafeCachePath, "Refusing to remove unsafe speech model cache path: " + path,
            "Путь к кэшу модели идёт не только через папки — не удаляю: " + path};
}

// The caller supplies both finished texts; only the code is fixed here.
SpeechModelCacheError SpeechModelCacheError::notEnoughDiskSpace(const std::string& failureDetail,
                                                                const std::string& russianFailureDetail) {
    return {insufficientDiskSpace, failureDetail, russianFailureDetail};
}

}  // namespace lorvane
