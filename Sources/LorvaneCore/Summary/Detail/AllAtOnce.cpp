/*
 * Starts one jthread per index, all watching a private stop source that the caller's token also
 * triggers, and keeps only the first exception, guarded by a mutex.
 */
#include "LorvaneCore/Summary/Detail/AllAtOnce.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace lorvane::detail {

void runAllAtOnce(size_t count, std::stop_token stop, const std::function<void(size_t, std::stop_token)>& work) {
    std::stop_source group;
    std::stop_callback forward(stop, [&group] { group.request_stop(); });
    std::mutex mutex;
    std::exception_ptr firstFailure;
    {
        // Destroying this vector at the block's end joins every thread before firstFailure is
        // read; the lambdas hold references to the locals above.
        std::vector<std::jthread> pieces;
        pieces.reserve(count);
        for (size_t index = 0; index < count; ++index) {
            pieces.emplace_back([&, index] {
                try {
                    work(index, group.get_token());
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!firstFailure) firstFailure = std::current_exception();
                    group.request_stop();
                }
            });
        }
    }  // joins every piece
    if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace lorvane::detail
