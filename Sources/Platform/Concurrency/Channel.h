#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

// An unbounded first-in, first-out channel from producers on any thread to one
// consumer. A push never waits for the consumer (only for the short lock) and
// nothing is dropped while the channel is open. close() ends it for good: the
// consumer reads what is queued, then sees the end. A consumer that leaves
// (consumerGone, or a dropped ChannelReceiver) makes later pushes fail.
//
// A termination handler runs once, on the thread that ends the channel and
// outside its lock, when it is closed or its consumer leaves, whichever comes
// first; it must not wait for the channel's consumer.
namespace platform {

template <class T>
class Channel {
public:
    // Queues a value; false once the channel is closed or its consumer gone.
    bool push(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || consumerGone_) return false;
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    void close() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            handler = takeHandlerLocked();
        }
        ready_.notify_all();
        if (handler) handler();
    }

    // The consumer reads no more: the queue is emptied and later pushes fail.
    void consumerGone() {
        std::function<void()> handler;
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            if (consumerGone_) return;
            consumerGone_ = true;
            dropped.swap(queue_);
            handler = takeHandlerLocked();
        }
        ready_.notify_all();
        if (handler) handler();
    }

    // Replaces the handler; one given after the end runs at once.
    void setTerminationHandler(std::function<void()> handler) {
        {
            std::lock_guard lock(mutex_);
            if (!terminated_) {
                handler_ = std::move(handler);
                return;
            }
        }
        if (handler) handler();
    }

    // The next value, waiting for one; none at the end, once the consumer has
    // gone, or when `stop` is requested.
    std::optional<T> next(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, stop, [this] { return !queue_.empty() || closed_ || consumerGone_; });
        return popLocked();
    }

    // The next value when one is queued, else none at once.
    std::optional<T> tryNext() {
        std::lock_guard lock(mutex_);
        return popLocked();
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t queuedCount() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    std::optional<T> popLocked() {
        if (queue_.empty()) return std::nullopt;
        std::optional<T> value(std::move(queue_.front()));
        queue_.pop_front();
        return value;
    }

    std::function<void()> takeHandlerLocked() {
        terminated_ = true;
        return std::exchange(handler_, nullptr);
    }

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> queue_;
    bool closed_ = false;
    bool consumerGone_ = false;
    bool terminated_ = false;
    std::function<void()> handler_;
};

// The consumer's end of a channel: reading through it, and dropping it tells
// the channel that its consumer has gone. Move-only.
template <class T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
    ~ChannelReceiver() {
        if (channel_) channel_->consumerGone();
    }
    ChannelReceiver(ChannelReceiver&& other) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            if (channel_) channel_->consumerGone();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;

    std::optional<T> next(std::stop_token stop = {}) { return channel_->next(std::move(stop)); }
    std::optional<T> tryNext() { return channel_->tryNext(); }

private:
    std::shared_ptr<Channel<T>> channel_;
};

}  // namespace platform
