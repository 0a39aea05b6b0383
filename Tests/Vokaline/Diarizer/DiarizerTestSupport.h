#pragma once

#include "Platform/Date.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Shared/DiarizerError.h"

#include <cstdint>
#include <string>

namespace vokaline::test {

// The description of the Error that `body` throws, or "no error".
template <class Error, class Body>
std::string failureText(Body&& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

template <class Body>
std::string offlineFailure(Body&& body) {
    return failureText<OfflineDiarizationError>(body);
}

template <class Body>
std::string diarizerFailure(Body&& body) {
    return failureText<DiarizerError>(body);
}

// The moment `seconds` after the Unix epoch.
inline platform::Date dateAt(int64_t seconds) { return platform::dateFromUnixSeconds(seconds); }

}  // namespace vokaline::test
