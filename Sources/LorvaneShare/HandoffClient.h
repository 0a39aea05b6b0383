#pragma once

#include "LorvaneShare/HandoffMessage.h"

#include <chrono>
#include <filesystem>

namespace lorvane::share {

enum class HandoffOutcome {
    noListener,  // nothing answers on the socket (or its folder is refused): start an instance
    accepted,    // the running instance answered {"ok":true}
    refused,     // it answered otherwise, closed early or did not answer in time
};

// Hands the request to the instance listening on `socket`, waiting up to
// `wait` for its answer. Blocking; never throws.
HandoffOutcome sendHandoff(const std::filesystem::path& socket, const HandoffRequest& request,
                           std::chrono::milliseconds wait = std::chrono::seconds(15));

// Whether something accepts a connection on `socket` (the connection is closed at once).
bool listenerAnswers(const std::filesystem::path& socket);

}  // namespace lorvane::share
