/*
 * Implements the progress channel with one mutex guarding the buffer, the end flag and the error,
 * and a condition variable that wakes readers whenever a value or the end arrives. finish is fail
 * with no error, so the stream ends only once either way, and values yielded after the end are
 * dropped.
 */
#include "Vokaline/Shared/ProgressStream.h"

namespace vokaline {

void ProgressStream::yield(double value) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        values_.push_back(value);
    }
    changed_.notify_all();
}

void ProgressStream::finish() { fail(nullptr); }

void ProgressStream::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

std::optional<double> ProgressStream::next() { return next(std::stop_token()); }

std::optional<double> ProgressStream::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The wait returns false when stop is requested before the predicate holds; a default token
    // never stops, so the plain next returns only on a value or the end.
    if (!changed_.wait(lock, stop, [&] { return !values_.empty() || ended_; })) return std::nullopt;
    if (!values_.empty()) {
        const double value = values_.front();
        values_.pop_front();
        return value;
    }
    // Buffered values are handed out first; the error is thrown only once the buffer is empty.
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
}

std::deque<double> ProgressStream::drain() {
    std::deque<double> all;
    while (const auto value = next()) all.push_back(*value);
    return all;
}

}  // namespace vokaline
