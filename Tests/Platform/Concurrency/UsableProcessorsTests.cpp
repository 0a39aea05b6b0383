/*
 * Checks how the usable processor count is found: a cgroup CPU quota read from mount-table text
 * and a process's cgroup lines, the affinity mask, the kernel's allowed-list text, and the size of
 * the shared pool. The quota cases build fake hierarchies in a temporary folder and pass mount
 * text that points at them. The affinity cases narrow the mask to one processor for a scope, then
 * check that the counts follow it and come back once it widens again.
 */
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/Concurrency/UsableProcessors.h"
#include "Support/FreshProcess.h"
#include "Support/NarrowedAffinity.h"
#include "Support/TestEnvironment.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace platform;

namespace {

namespace fs = std::filesystem;

// The parent folders are created first because case paths such as "v2/app/cpu.max" nest below
// folders that do not exist yet.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A mount table line for a cgroup hierarchy whose `root` is seen at `point`.
std::string mountLine(const std::string& root, const fs::path& point, const std::string& type,
                      const std::string& options) {
    // The fields follow the mountinfo layout: ids, device, root, mount point, mount options and an
    // optional field, then "-" to end the optional fields, then type, source and super options.
    // For example, ("/", v2, "cgroup2", "nsdelegate") gives "... / <v2> rw,relatime shared:9 -
    // cgroup2 cgroup rw,nsdelegate".
    return "33 32 0:30 " + root + " " + point.string() + " rw,relatime shared:9 - " + type + " cgroup rw," + options +
           "\n";
}

}  // namespace

TEST(UsableProcessors, QuotaIsTheTightestAlongTheGroupsPath) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // under the mounts, by relative path
        std::string cgroups;
        std::optional<double> quota;
    };
    // A limit is quota over period: 150000/100000 gives 1.5. A parent's 50000/100000 (0.5) wins
    // over its child's 4.0. With both versions, v1's 2.0 beats v2's 2.5.
    const std::vector<Case> cases = {
        {"v2 without a limit", {{"v2/app/cpu.max", "max 100000\n"}}, "0::/app\n", std::nullopt},
        {"v2 limit on the group", {{"v2/app/cpu.max", "150000 100000\n"}}, "0::/app\n", 1.5},
        {"v2 parent tighter than its child",
         {{"v2/app/cpu.max", "400000 100000\n"}, {"v2/cpu.max", "50000 100000\n"}},
         "0::/app\n",
         0.5},
        {"v1 without a limit",
         {{"v1/app/cpu.cfs_quota_us", "-1\n"}, {"v1/app/cpu.cfs_period_us", "100000\n"}},
         "4:cpu,cpuacct:/app\n",
         std::nullopt},
        {"v1 limit",
         {{"v1/app/cpu.cfs_quota_us", "200000\n"}, {"v1/app/cpu.cfs_period_us", "100000\n"}},
         "4:cpu,cpuacct:/app\n",
         2.0},
        {"v1 and v2 both limiting",
         {{"v1/cpu.cfs_quota_us", "200000\n"},
          {"v1/cpu.cfs_period_us", "100000\n"},
          {"v2/app/cpu.max", "250000 100000\n"}},
         "0::/app\n4:cpu,cpuacct:/\n",
         2.0},
        {"a group outside the mount's view reads the mount's own folder",
         {{"v2/cpu.max", "100000 100000\n"}},
         "0::/elsewhere/app\n",
         1.0},
        {"only the cpu controller's v1 line counts",
         {{"v1/app/cpu.cfs_quota_us", "100000\n"}, {"v1/app/cpu.cfs_period_us", "100000\n"}},
         "5:cpuacct:/app\n",
         std::nullopt},
        {"garbage and zero are no limit",
         {{"v2/app/cpu.max", "lots 100000\n"}, {"v2/cpu.max", "0 100000\n"}},
         "0::/app\n",
         std::nullopt},
        {"missing files", {}, "0::/app\n4:cpu:/app\n", std::nullopt},
    };
    for (const Case& c : cases) {
        lorvane::testing::TemporaryFolder folder;
        // The v2 mount shows the whole hierarchy; the v1 one its group "/"
        // at a point whose name needs the table's escapes.
        const fs::path v2 = folder / "v2", v1 = folder / "v1";
        fs::create_directories(v2);
        fs::create_directories(v1);
        // Paths are relative to the folder, so a "v2/..." file lands inside the v2 mount and a
        // "v1/..." file inside the v1 mount.
        for (const auto& [name, text] : c.files) write(folder / name, text);
        const fs::path spaced = folder / "v1 spaced";
        fs::create_symlink(v1, spaced);
        std::string escaped = spaced.string();
        // The table writes a space as \040. rfind picks the last space, which is the one in "v1
        // spaced", the last path component.
        escaped.replace(escaped.rfind(' '), 1, "\\040");
        // The ext4 root line, and the memory-only cgroup line at a folder that does not exist, are
        // lines the parser has to pass over.
        const std::string mountInfo =
            "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + mountLine("/", v2, "cgroup2", "nsdelegate") +
            mountLine("/", escaped, "cgroup", "cpu,cpuacct") + mountLine("/", folder / "absent", "cgroup", "memory");
        EXPECT_EQ(cgroupProcessorQuota(mountInfo, c.cgroups), c.quota) << c.name;
    }
}

// The full count is taken before narrowing so that the last check can show the count widens again
// when the scope ends.
TEST(UsableProcessors, FollowTheAffinityMask) {
    const size_t all = usableProcessorCount();
    EXPECT_GE(all, 1u);
    {
        lorvane::testing::NarrowedAffinity oneProcessor;
        EXPECT_EQ(affinityProcessorCount(), 1u);
        EXPECT_EQ(usableProcessorCount(), 1u);
    }
    EXPECT_EQ(usableProcessorCount(), all);
}

// The kernel's account of the mask, read when the system call refuses.
TEST(UsableProcessors, CountTheAllowedListOfTheStatusFile) {
    // The list "0-3,6,9-10" counts 4+1+2 = 7. A reversed range, a non-number or an empty list
    // gives no count.
    const std::pair<const char*, std::optional<size_t>> cases[] = {
        {"Name:\tx\nCpus_allowed:\tff\nCpus_allowed_list:\t0-7\n", 8},
        {"Cpus_allowed_list:\t0-3,6,9-10\n", 7},
        {"Cpus_allowed_list:\t5\n", 1},
        {"Name:\tx\n", std::nullopt},
        {"Cpus_allowed_list:\t3-1\n", std::nullopt},
        {"Cpus_allowed_list:\t0-x\n", std::nullopt},
        {"Cpus_allowed_list:\t\n", std::nullopt},
    };
    for (const auto& [status, expected] : cases) EXPECT_EQ(allowedListProcessorCount(status), expected) << status;
    {
        lorvane::testing::NarrowedAffinity oneProcessor;
        // This reads the real status file of this thread while it is narrowed, so the parsed list
        // must agree with the system call's count.
        std::ifstream file("/proc/thread-self/status");
        const std::string status((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(allowedListProcessorCount(status), affinityProcessorCount());
    }
}

TEST(UsableProcessors, SizeTheSharedPoolOfAProcessStartedNarrowed) {
    lorvane::testing::NarrowedAffinity oneProcessor;
    // A fresh process makes the shared pool first get built there, under the narrowed mask.
    lorvane::testing::runInFreshProcess([] { EXPECT_EQ(TaskPool::shared().workerCount(), 1u); });
}
