#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vokaline {

// An unbounded channel of progress fractions that ends normally or with an
// error. Any thread may write or read.
class ProgressStream {
public:
    void yield(double value);
    void finish();
    void fail(std::exception_ptr error);

    // The next value, waiting for one; none once the stream has ended normally.
    // After a failed end the error is thrown once the buffered values are read.
    std::optional<double> next();
    // The same, giving up with none once `stop` is requested.
    std::optional<double> next(std::stop_token stop);
    // Every value until the end (waits for it); throws a failed end's error.
    std::deque<double> drain();

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<double> values_;
    bool ended_ = false;
    std::exception_ptr error_;
};

}  // namespace vokaline
