#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class SerialExecutor;
}

namespace lorvane {

// The application log. Each line, "[HH:mm:ss] message", goes to standard error
// at once on the caller's thread and is appended to the private log file on the
// logger's own serial queue, in call order; the caller never waits for the disk.
// A line that cannot reach the file is followed on standard error by
// "Logger: file write failed: <reason>"; the next line tries the file again.
// Log lines never carry a full path and never a secret.
class Logger {
public:
    using Listener = std::function<void(const std::string& message)>;

    explicit Logger(std::filesystem::path file);
    ~Logger();

    // ${XDG_STATE_HOME:-~/.local/state}/Lorvane/Logs/Lorvane.log; made on first use.
    static Logger& shared();
    static std::filesystem::path defaultFileURL();

    const std::filesystem::path& url() const { return url_; }
    void log(const std::string& message);

    // Waits until every line queued so far has been appended (or has failed).
    void flush();

    // Listeners see every message (without the time) on the caller's thread;
    // tests use them to check what was logged. The id removes the listener.
    int addListener(Listener listener);
    void removeListener(int id);

private:
    std::filesystem::path url_;
    std::unique_ptr<platform::SerialExecutor> queue_;
    std::mutex listenersMutex_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextListenerId_ = 1;
};

// What every component calls: Logger::shared().log(message).
void log(const std::string& message);

// Records the messages logged while it lives (on the shared logger).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> messages() const;
    bool contains(const std::string& message) const;

private:
    int id_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

}  // namespace lorvane
