#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

namespace lorvane::detail {

// Runs work(0) … work(count − 1) all at the same time, each on a thread of its
// own (requests that mostly wait on the network, never queued behind a small
// pool). The first failure wins: the others are asked to stop through their
// token, all are joined, and that failure is rethrown. A stop on `stop`
// reaches every piece.
void runAllAtOnce(size_t count, std::stop_token stop, const std::function<void(size_t, std::stop_token)>& work);

}  // namespace lorvane::detail
