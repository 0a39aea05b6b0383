#pragma once

#include <memory>

namespace lorvane::testing {

// Keeps every worker of the shared pool busy while it lives, so work posted
// meanwhile stays unstarted: made once every worker holds, and gone once
// every worker has been released and has returned.
class BusySharedPool {
public:
    BusySharedPool();
    ~BusySharedPool();
    BusySharedPool(const BusySharedPool&) = delete;
    BusySharedPool& operator=(const BusySharedPool&) = delete;

private:
    struct Hold;
    // Shared with the held workers' jobs, which may outlive this.
    std::shared_ptr<Hold> hold_;
};

}  // namespace lorvane::testing
