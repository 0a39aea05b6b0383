/*
 * Keeps observers as weak pointers under a mutex so the lists never keep one alive. ObserverList
 * notifies every live observer; WeakObserver holds a single one that reads as null once it is
 * gone.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

// Observers held weakly: an observer that is gone is skipped and forgotten.
namespace platform {

template <typename Observer>
class ObserverList {
public:
    // No duplicate check: an observer added twice is notified twice.
    void add(const std::shared_ptr<Observer>& observer) {
        std::lock_guard lock(mutex_);
        observers_.push_back(observer);
    }

    // Drops every entry for this observer, and any expired entries along the way.
    void remove(const Observer* observer) {
        std::lock_guard lock(mutex_);
        std::erase_if(observers_, [observer](const std::weak_ptr<Observer>& weak) {
            auto strong = weak.lock();
            return !strong || strong.get() == observer;
        });
    }

    // Calls `notify(observer)` for every observer still alive.
    template <typename F>
    void forEach(F&& notify) {
        // Strong references are taken under the lock and called outside it, so each observer stays
        // alive through its call and a callback may add or remove observers without deadlock.
        std::vector<std::shared_ptr<Observer>> alive;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(observers_, [](const std::weak_ptr<Observer>& weak) { return weak.expired(); });
            for (const auto& weak : observers_)
                if (auto strong = weak.lock()) alive.push_back(std::move(strong));
        }
        for (const auto& observer : alive) notify(*observer);
    }

    // Counts only live observers, without pruning expired entries.
    size_t size() const {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(
            std::count_if(observers_.begin(), observers_.end(), [](const auto& weak) { return !weak.expired(); }));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Observer>> observers_;
};

// One weak observer, as most of the program's objects have.
template <typename Observer>
class WeakObserver {
public:
    void set(const std::shared_ptr<Observer>& observer) {
        std::lock_guard lock(mutex_);
        observer_ = observer;
    }
    std::shared_ptr<Observer> get() const {
        std::lock_guard lock(mutex_);
        return observer_.lock();
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<Observer> observer_;
};

}  // namespace platform
