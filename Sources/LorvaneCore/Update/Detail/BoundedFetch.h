#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane {

struct BoundedFetchRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    double timeoutSeconds = 0;  // for the whole transfer
    std::int64_t maxBytes = 0;
};

// Streams one GET into `sink`, counting each chunk: a declared length over
// `maxBytes` is refused before any body, and the transfer stops as soon as the
// count passes it (`archiveTooLarge`). Every transport failure, a stall past
// the time-out and a stop request are `network`; an UpdateInstallerError thrown
// by the sink passes through unchanged. Returns the status, read only after the
// whole body, so the size check always comes first. No cache is read or written.
long boundedFetch(const BoundedFetchRequest& request, const std::function<void(std::string_view)>& sink,
                  std::stop_token stop);

}  // namespace lorvane
