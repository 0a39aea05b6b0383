#pragma once

// How many processors this process may keep busy: those its affinity mask
// allows (taskset, a container's cpuset), bounded by its control group's CPU
// quota (cgroup v2 `cpu.max`, v1 `cpu.cfs_quota_us` over `cpu.cfs_period_us`,
// the tightest along the group's path up to the hierarchy's root). The task
// pool's size, a model's default thread count and the chunks a recognizer
// decodes at once follow it rather than the machine's processor count.

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// At least 1; read afresh at each call (the affinity of the calling thread,
// the quota as it stands).
std::size_t usableProcessorCount();

// The processors the calling thread's affinity mask allows; nothing when
// the system does not say.
std::optional<std::size_t> affinityProcessorCount();

// The processors a /proc/thread-self/status text's "Cpus_allowed_list" line names
// ("0-3,6"); nothing when it has no such line or the line does not read.
std::optional<std::size_t> allowedListProcessorCount(const std::string& status);

// The CPU quota as processors (quota over period, a fraction for a part of
// one), for a process whose /proc/self/mountinfo reads `mountInfo` and
// /proc/self/cgroup reads `cgroups`; nothing when no group on the way sets
// one. Files that are missing or unreadable count as no quota.
std::optional<double> cgroupProcessorQuota(const std::string& mountInfo, const std::string& cgroups);

}  // namespace platform
