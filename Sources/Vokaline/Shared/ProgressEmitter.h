#pragma once

#include "Vokaline/Shared/ProgressStream.h"

#include <exception>
#include <memory>
#include <mutex>

namespace vokaline {

// Publishes a recognizer's progress: one stream per session, opened by
// ensureSession() with 0.0, closed by finishSession() with 1.0 or by
// failSession() with an error. Thread-safe.
class ProgressEmitter {
public:
    // The open session's stream, or a new session's.
    std::shared_ptr<ProgressStream> ensureSession();
    // Yields the fraction clamped to 0…1 while a session is open.
    void report(double progress);
    void finishSession();
    // Ends the stream with the error and closes the session, open or not.
    void failSession(std::exception_ptr error);
    bool isActive() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ProgressStream> stream_;
    bool isActive_ = false;
};

}  // namespace vokaline
