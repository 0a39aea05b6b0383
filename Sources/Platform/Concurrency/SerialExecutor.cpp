#include "Platform/Concurrency/SerialExecutor.h"

#include "Platform/Log/Diagnostics.h"

namespace platform {

SerialExecutor::SerialExecutor(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (isCurrent())
            thread_.detach();
        else
            thread_.join();
    }
}

void SerialExecutor::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialExecutor::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping and nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A job that throws must not end the executor (or the process); submit()
        // hands exceptions to the caller, post() reports them.
        try {
            job();
        } catch (const std::exception& error) {
            reportDiagnostic(label_ + ": a queued job failed: " + error.what());
        } catch (...) {
            reportDiagnostic(label_ + ": a queued job failed");
        }
    }
}

}  // namespace platform
