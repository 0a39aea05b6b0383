#pragma once

#include "Platform/Log/SystemLog.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

// A system-log sink that keeps every message it is given, for tests. Every type
// is enabled unless disabled with setEnabled.
class RecordingSystemLog : public SystemLogSink {
public:
    struct Entry {
        SystemLogType type;
        std::string subsystem;
        std::string category;
        std::string message;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    bool isEnabled(SystemLogType type) const override;
    void write(SystemLogType type, const std::string& subsystem, const std::string& category,
               const std::string& message) override;

    void setEnabled(SystemLogType type, bool enabled);
    std::vector<Entry> entries() const;
    // The messages of one category (every category when empty), in order.
    std::vector<std::string> messages(const std::string& category = {}) const;
    bool contains(const std::string& message) const;
    bool contains(SystemLogType type, const std::string& message) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::set<SystemLogType> disabled_;
    std::vector<Entry> entries_;
};

// Installs a RecordingSystemLog for a scope and puts the previous sink back.
class ScopedSystemLogRecorder {
public:
    ScopedSystemLogRecorder();
    ~ScopedSystemLogRecorder();
    ScopedSystemLogRecorder(const ScopedSystemLogRecorder&) = delete;
    ScopedSystemLogRecorder& operator=(const ScopedSystemLogRecorder&) = delete;

    RecordingSystemLog& log() { return *recorder_; }
    RecordingSystemLog* operator->() { return recorder_.get(); }

private:
    std::shared_ptr<RecordingSystemLog> recorder_;
    std::shared_ptr<SystemLogSink> previous_;
};

}  // namespace platform
