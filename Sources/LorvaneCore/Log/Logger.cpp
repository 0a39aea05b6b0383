/*
 * Writes each log line to standard error at once, hands the raw message to the registered
 * listeners, and queues the timestamped line for appending to the log file on a serial executor.
 * Listeners are copied out under their mutex and called after it is released, so a listener can
 * add or remove listeners without deadlocking. LogCapture registers such a listener on the shared
 * logger for as long as it lives.
 */
#include "LorvaneCore/Log/Logger.h"

#include "LorvaneCore/Log/LogPaths.h"
#include "LorvaneCore/Text/OneLineText.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/Log/StandardError.h"

#include <algorithm>
#include <ctime>

namespace lorvane {

namespace {

// Through the one writer of standard error, which keeps a standing progress
// line apart from the lines.
void writeToStandardError(const std::string& text) { platform::StandardError::shared().writeLines(text); }

// localtime_r fills a local struct, so concurrent callers do not share the static result that
// localtime would use.
std::string timeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // Sixteen bytes hold "HH:MM:SS" (eight characters) and its terminating NUL with room to spare.
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return buffer;
}

}  // namespace

Logger::Logger(std::filesystem::path file)
    : url_(std::move(file)), queue_(std::make_unique<platform::SerialExecutor>("LorvaneLogger")) {}

Logger::~Logger() = default;

std::filesystem::path Logger::defaultFileURL() { return platform::folders::logs() / "Lorvane.log"; }

Logger& Logger::shared() {
    static Logger* logger = new Logger(defaultFileURL());  // never released
    return *logger;
}

void Logger::log(const std::string& message) {
    // Whatever a message carries, it stays one line in the file and on standard error.
    const std::string line = "[" + timeOfDay() + "] " + escapedControlCharacters(message) + "\n";
    writeToStandardError(line);
    {
        std::vector<Listener> listeners;
        {
            std::lock_guard lock(listenersMutex_);
            // Copies are taken so that listeners run without the mutex held and a removal during
            // the call cannot invalidate the loop.
            for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
        }
        for (const auto& listener : listeners) listener(message);
    }
    // The line and path are captured by value, so the queued append does not depend on anything of
    // the caller once log returns.
    queue_->post([line, file = url_] {
        try {
            platform::appendPrivateFileData(line, file);
        } catch (const std::exception& error) {
            // The failure goes to standard error only, not through log, so a file that cannot be
            // written does not queue more writes to it.
            writeToStandardError(std::string("Logger: file write failed: ") + error.what() + "\n");
        }
    });
}

void Logger::flush() {
    // An empty task on the serial queue only returns once every task posted before it has run.
    queue_->sync([] {});
}

int Logger::addListener(Listener listener) {
    std::lock_guard lock(listenersMutex_);
    // Identifiers start at 1 and only grow, so a removed listener's id is never handed out again.
    const int id = nextListenerId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void Logger::removeListener(int id) {
    std::lock_guard lock(listenersMutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void log(const std::string& message) { Logger::shared().log(message); }

LogCapture::LogCapture()
    : id_(Logger::shared().addListener([this](const std::string& message) {
          std::lock_guard lock(mutex_);
          messages_.push_back(message);
      })) {}

LogCapture::~LogCapture() { Logger::shared().removeListener(id_); }

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool LogCapture::contains(const std::string& message) const {
    std::lock_guard lock(mutex_);
    return std::find(messages_.begin(), messages_.end(), message) != messages_.end();
}

}  // namespace lorvane
