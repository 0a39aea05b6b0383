/*
 * Gathers host facts for the logs from uname, sysconf and the Linux pseudo-files under /proc and
 * /sys. Each reader returns none or a fallback instead of failing when a file or a value is
 * missing. summary combines them into one line, with memory sizes formatted in binary units, and
 * logOnce guards it with a process-wide once flag so that it is built and logged a single time.
 */
#include "Vokaline/Shared/SystemInfo.h"

#include "MachTaskSelfWrapper/MachTaskSelfWrapper.h"
#include "Vokaline/Shared/AppLogger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace vokaline {

namespace {

std::string trimmed(const std::string& text) {
    // Only space, tab, CR and LF are stripped; an all-whitespace line becomes empty.
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::optional<std::string> cpuModelName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // The first "model name" line that has a colon and a non-empty value wins; other lines are
        // skipped.
        if (!line.starts_with("model name")) continue;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = trimmed(line.substr(colon + 1));
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::optional<std::string> productName() {
    std::ifstream file("/sys/class/dmi/id/product_name");
    std::string value;
    // Only the first line of the file is read.
    if (!std::getline(file, value)) return std::nullopt;
    value = trimmed(value);
    if (value.empty()) return std::nullopt;
    return value;
}

// A "<key>:   <n> kB" line of /proc/<pid>/status, in bytes.
std::optional<std::uint64_t> statusKilobytes(const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(get_current_task_port()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Only the first line with the key is used; if its value does not parse as a number, none
        // is returned without looking further.
        if (!line.starts_with(key + ":")) continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::uint64_t kilobytes = 0;
        if (fields >> kilobytes) return kilobytes * 1024;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string SystemInfo::formattedMemory(std::uint64_t bytes) {
    static constexpr const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divides by 1024 at most five times, so sizes of 1024 PB or more stay in PB; 16642998272
    // bytes becomes 15.5 GB.
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else {
        // Rounds half up to one decimal through integer truncation: 1536 bytes gives 1.5 and
        // prints "1.5 KB", while 2048 gives 2.0 and prints "2 KB".
        double rounded = static_cast<double>(static_cast<long long>(value * 10 + 0.5)) / 10;
        if (rounded == static_cast<double>(static_cast<long long>(rounded))) {
            std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(rounded), units[unit]);
        } else {
            std::snprintf(text, sizeof text, "%.1f %s", rounded, units[unit]);
        }
    }
    return text;
}

std::string SystemInfo::summary() {
    struct utsname system {};
    std::string release = "unknown";
    std::string machine = "unknown";
    if (::uname(&system) == 0) {
        release = system.release;
        machine = system.machine;
    }
    // The argument to value_or is computed before the call, so productName() is read even when the
    // CPU model is found.
    std::string chip = cpuModelName().value_or(productName().value_or("UnknownChip"));
    // sysconf returns -1 when it cannot answer, and that value is printed as it is.
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    // Unknown memory becomes 0, which formats as "0 bytes".
    const std::uint64_t memory = physicalMemoryBytes().value_or(0);
    return "Linux " + release + ", arch=" + machine + ", chip=" + chip + ", cores=" + std::to_string(online) + "/" +
           std::to_string(configured) + ", mem=" + formattedMemory(memory) + ", rosetta=false";
}

std::optional<std::uint64_t> SystemInfo::physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return statusKilobytes("VmRSS"); }

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return statusKilobytes("VmHWM"); }

void SystemInfo::logOnce(const AppLogger& logger) {
    static std::once_flag once;
    // Only the first call logs, using the logger it was given; later calls with other loggers log
    // nothing.
    std::call_once(once, [&] { logger.info("Host environment: " + summary()); });
}

// Only the variable's presence is checked, not its value.
bool SystemInfo::isCI() { return std::getenv("CI") != nullptr; }

}  // namespace vokaline
