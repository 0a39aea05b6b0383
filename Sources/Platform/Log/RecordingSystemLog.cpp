/*
 * A test sink that appends each write to a list under one mutex and answers queries with copies or
 * scans of that list. A set of disabled types is its only filter, and it is read through
 * isEnabled. ScopedSystemLogRecorder installs a fresh recorder on construction and puts the
 * previous sink back on destruction, so nested recorders must end in reverse order of creation.
 */
#include "Platform/Log/RecordingSystemLog.h"

#include <algorithm>

namespace platform {

bool RecordingSystemLog::isEnabled(SystemLogType type) const {
    std::lock_guard lock(mutex_);
    return !disabled_.contains(type);
}

void RecordingSystemLog::write(SystemLogType type, const std::string& subsystem, const std::string& category,
                               const std::string& message) {
    std::lock_guard lock(mutex_);
    // write does not consult disabled_; filtering is left to callers that ask isEnabled first, as
    // SystemLogHandle::log does.
    entries_.push_back({type, subsystem, category, message});
}

void RecordingSystemLog::setEnabled(SystemLogType type, bool enabled) {
    std::lock_guard lock(mutex_);
    if (enabled)
        disabled_.erase(type);
    else
        disabled_.insert(type);
}

std::vector<RecordingSystemLog::Entry> RecordingSystemLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> RecordingSystemLog::messages(const std::string& category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const Entry& entry : entries_)
        if (category.empty() || entry.category == category) result.push_back(entry.message);
    return result;
}

bool RecordingSystemLog::contains(const std::string& message) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.message == message; });
}

bool RecordingSystemLog::contains(SystemLogType type, const std::string& message) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& entry) { return entry.type == type && entry.message == message; });
}

void RecordingSystemLog::clear() {
    std::lock_guard lock(mutex_);
    // Empties the recorded entries but keeps the disabled types.
    entries_.clear();
}

ScopedSystemLogRecorder::ScopedSystemLogRecorder()
    : recorder_(std::make_shared<RecordingSystemLog>()), previous_(installSystemLogSink(recorder_)) {}

ScopedSystemLogRecorder::~ScopedSystemLogRecorder() { installSystemLogSink(previous_); }

}  // namespace platform
