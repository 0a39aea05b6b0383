#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vokaline {

class AppLogger;

// Facts about the host for the logs.
class SystemInfo {
public:
#if defined(__aarch64__) && defined(__APPLE__)
    static constexpr bool isAppleSilicon = true;
#else
    static constexpr bool isAppleSilicon = false;
#endif
#if defined(__x86_64__) && defined(__APPLE__)
    static constexpr bool isIntelMac = true;
#else
    static constexpr bool isIntelMac = false;
#endif

    // "Linux <release>, arch=<machine>, chip=<cpu>, cores=<online>/<configured>, mem=<size>, rosetta=false"
    static std::string summary();
    // The machine's physical memory in bytes; none when the system does not say.
    static std::optional<std::uint64_t> physicalMemoryBytes();
    // Resident memory of this process now and at its peak, in bytes; none when unreadable.
    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();
    // Logs "Host environment: " + summary() at info level, once per process.
    static void logOnce(const AppLogger& logger);

    // Whether the environment has "CI" (any value, even empty).
    static bool isCI();
    // Physical memory in binary units with at most one decimal ("24 GB", "15.5 GB").
    static std::string formattedMemory(std::uint64_t bytes);
};

}  // namespace vokaline
