#pragma once

#include <functional>

namespace lorvane {

// The hook the library's working rows call to cancel all processing: the
// delegate installs it when it makes the application model. Empty until then.
// Used on the GUI thread.
struct ProcessingQueueBridge {
    static std::function<void()> cancelAllHandler;
};

}  // namespace lorvane
