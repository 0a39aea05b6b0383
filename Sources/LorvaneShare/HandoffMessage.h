#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::share {

// What a starting program asks of the running instance: open these files, or
// (without files) show yourself. On the wire one line of UTF-8 JSON,
// {"open":["/abs/a.m4a"]} or {"reopen":true}, answered {"ok":true} or {"ok":false}.
struct HandoffRequest {
    std::vector<std::string> open;  // absolute paths, in order; empty for a reopen
    bool reopen = false;

    static HandoffRequest opening(std::vector<std::string> files);
    static HandoffRequest reopening();
    friend bool operator==(const HandoffRequest&, const HandoffRequest&) = default;
};

inline constexpr std::size_t maximumHandoffBytes = 1024 * 1024;  // the line feed included
inline constexpr std::size_t maximumHandoffPaths = 10000;

// The request's line, line feed included.
std::string encodeHandoff(const HandoffRequest& request);
// The request in one line (the line feed, if any, already taken off); none for
// anything that is not exactly one of the two forms within the limits.
std::optional<HandoffRequest> decodeHandoff(std::string_view line);

std::string encodeHandoffAnswer(bool ok);
// True only for {"ok":true}.
bool decodeHandoffAnswer(std::string_view line);

}  // namespace lorvane::share
