/*
 * Connects SystemLogHandle to a single process-wide sink, syslog by default, that can be swapped
 * at run time. Each log call copies the current shared pointer under the mutex, then asks that
 * sink whether the type is enabled before writing. A sink replaced during a call therefore stays
 * alive until the call finishes.
 */
#include "Platform/Log/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace platform {

namespace {

int priorityOf(SystemLogType type) {
    switch (type) {
        case SystemLogType::debug: return LOG_DEBUG;
        case SystemLogType::info: return LOG_INFO;
        case SystemLogType::notice: return LOG_NOTICE;
        case SystemLogType::error: return LOG_ERR;
        case SystemLogType::fault: return LOG_CRIT;
    }
    // Reached only for a value outside the enum's five names; such values are logged as errors.
    return LOG_ERR;
}

std::mutex sinkMutex;

std::shared_ptr<SystemLogSink>& installedSink() {
    // Created on first use inside the function, so it exists whenever either accessor runs,
    // whatever the order of static initialisation.
    static std::shared_ptr<SystemLogSink> sink = std::make_shared<SyslogSink>();
    return sink;
}

}  // namespace

bool SyslogSink::isEnabled(SystemLogType type) const {
    // setlogmask(0) reads the mask without changing it.
    return (::setlogmask(0) & LOG_MASK(priorityOf(type))) != 0;
}

void SyslogSink::write(SystemLogType type, const std::string& subsystem, const std::string& category,
                       const std::string& message) {
    const std::string line = "[" + subsystem + ":" + category + "] " + message;
    ::syslog(priorityOf(type), "%s", line.c_str());
}

std::shared_ptr<SystemLogSink> currentSystemLogSink() {
    std::lock_guard lock(sinkMutex);
    return installedSink();
}

std::shared_ptr<SystemLogSink> installSystemLogSink(std::shared_ptr<SystemLogSink> sink) {
    // A null sink is replaced before locking, so the installed sink is never null and log
    // dereferences it without a check.
    if (!sink) sink = std::make_shared<SyslogSink>();
    std::lock_guard lock(sinkMutex);
    std::swap(installedSink(), sink);
    return sink;
}

bool SystemLogHandle::log(SystemLogType type, const std::string& message) const {
    const std::shared_ptr<SystemLogSink> sink = currentSystemLogSink();
    if (!sink->isEnabled(type)) return false;
    sink->write(type, subsystem_, category_, message);
    return true;
}

}  // namespace platform
