#pragma once

#include "Vokaline/Diarizer/Core/DiarizerError.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"

#include <string>

namespace vokaline::test {

// The description of the OfflineDiarizationError that `body` throws, or "no error".
template <class Body>
std::string offlineFailure(Body&& body) {
    try {
        body();
    } catch (const OfflineDiarizationError& error) {
        return error.what();
    }
    return "no error";
}

// The description of the DiarizerError that `body` throws, or "no error".
template <class Body>
std::string diarizerFailure(Body&& body) {
    try {
        body();
    } catch (const DiarizerError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace vokaline::test
