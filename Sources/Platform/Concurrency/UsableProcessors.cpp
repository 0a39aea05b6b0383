/*
 * Counts the processors this process may keep busy. It takes the calling thread's affinity mask
 * from sched_getaffinity, or, when that call fails, from the Cpus_allowed_list line of
 * /proc/thread-self/status. It then caps that count with the cgroup CPU quota. The quota comes
 * from matching the cgroup mounts in /proc/self/mountinfo with the group path in
 * /proc/self/cgroup. For each mount, every folder from the group's own up to the mount point is
 * read, and the smallest quota found is kept. The v2 and v1 results are combined the same way, and
 * a file that cannot be read or parsed counts as no limit.
 */
#include "Platform/Concurrency/UsableProcessors.h"

#include "Platform/Files/FileContents.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <sched.h>
#include <sstream>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;

// Control files are a line or two, the mount table a line a mount; anything
// longer is not one.
constexpr std::uintmax_t controlFileLimit = 4 << 20;

// Any exception readFileContents throws becomes nothing, so a caller cannot tell a missing file
// from an oversized or unreadable one; each caller treats all of these as no information.
std::optional<std::string> controlFile(const fs::path& file) {
    try {
        return readFileContents(file, controlFileLimit);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// std::getline drops a trailing empty piece but keeps inner ones: "a,b," gives {"a","b"}, "a,,b"
// gives {"a","","b"}, and empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// Runs of spaces, tabs or newlines separate words, so leading, trailing and repeated whitespace
// never yields an empty word.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> found;
    std::istringstream stream(line);
    for (std::string word; stream >> word;) found.push_back(word);
    return found;
}

// Mount points write a space, tab, newline or backslash as three octal digits.
std::string unescapedMountPath(const std::string& text) {
    // Each escape's three digits are read as a base-8 byte: "\040" gives 0*64+4*8+0 = 32, a space.
    // A backslash not followed by three octal digits is copied as it stands.
    std::string path;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };
        if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            path += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            path += text[i];
        }
    }
    return path;
}

// One cgroup hierarchy's mount: the group at its `root` is seen at `point`.
struct CgroupMount {
    std::string root;
    fs::path point;
};

// The mounts of the v2 hierarchy, or of the v1 hierarchy with the cpu
// controller.
std::vector<CgroupMount> cgroupMounts(const std::string& mountInfo, bool version2) {
    // In a mountinfo line, the fourth and fifth words are the mount's root and mount point. A lone
    // "-" ends the optional fields. The word after it is the filesystem type, and for v1 the
    // controllers appear among the comma-separated super options two words further on.
    std::vector<CgroupMount> mounts;
    for (const std::string& line : split(mountInfo, '\n')) {
        const std::vector<std::string> fields = words(line);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 3) continue;
        const std::string& type = dash[1];
        if (version2 ? type != "cgroup2" : type != "cgroup") continue;
        if (!version2) {
            const std::vector<std::string> options = split(dash[3], ',');
            if (std::find(options.begin(), options.end(), "cpu") == options.end()) continue;
        }
        mounts.push_back({unescapedMountPath(fields[3]), unescapedMountPath(fields[4])});
    }
    return mounts;
}

// The group's path in the v2 hierarchy ("0::/path"), or in the v1 one whose
// controllers include cpu ("4:cpu,cpuacct:/path").
std::optional<std::string> groupPath(const std::string& cgroups, bool version2) {
    for (const std::string& line : split(cgroups, '\n')) {
        // For "4:cpu,cpuacct:/a" the colons fall at 1 and 13, so the controllers are "cpu,cpuacct"
        // and the path is "/a". The path is everything after the second colon, so a colon inside
        // it survives. "cpu" must appear as a whole controller name: "cpuacct" alone does not
        // match.
        const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool matches = version2 ? line.substr(0, first) == "0" && controllers.empty()
                                      : std::ranges::count(split(controllers, ','), std::string("cpu")) > 0;
        if (matches) return line.substr(second + 1);
    }
    return std::nullopt;
}

// The whole text must parse as a finite number above zero. "100000" gives 100000; "max", "-1", "0"
// and "12abc" give nothing.
std::optional<double> positiveNumber(const std::string& text) {
    try {
        size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size() && std::isfinite(value) && value > 0) return value;
    } catch (const std::exception&) {}
    return std::nullopt;
}

// The quota one group's folder sets, as processors.
std::optional<double> folderQuota(const fs::path& folder, bool version2) {
    if (version2) {
        const auto text = controlFile(folder / "cpu.max");
        if (!text) return std::nullopt;
        const std::vector<std::string> fields = words(*text);
        // "max 100000" means no limit. "50000 100000" gives 50000 / 100000 = 0.5, half a
        // processor.
        if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
        const auto quota = positiveNumber(fields[0]), period = positiveNumber(fields[1]);
        if (!quota || !period) return std::nullopt;
        return *quota / *period;
    }
    const auto quotaText = controlFile(folder / "cpu.cfs_quota_us");
    const auto periodText = controlFile(folder / "cpu.cfs_period_us");
    if (!quotaText || !periodText) return std::nullopt;
    const std::vector<std::string> quota = words(*quotaText), period = words(*periodText);
    if (quota.size() != 1 || period.size() != 1) return std::nullopt;  // -1: none
    const auto quotaValue = positiveNumber(quota[0]), periodValue = positiveNumber(period[0]);
    if (!quotaValue || !periodValue) return std::nullopt;
    return *quotaValue / *periodValue;
}

// The tightest quota from the group's folder up to the mount's.
std::optional<double> hierarchyQuota(const std::string& mountInfo, const std::string& cgroups, bool version2) {
    const std::optional<std::string> path = groupPath(cgroups, version2);
    if (!path) return std::nullopt;
    std::optional<double> tightest;
    for (const CgroupMount& mount : cgroupMounts(mountInfo, version2)) {
        // A group outside what the mount shows (another namespace's view) is
        // read from the mount's own folder.
        std::string relative;
        // With mount root "/" and group "/a/b", relative is "a/b". With root "/a", it is "/b", and
        // relative_path drops the leading slash, so both land under the mount point.
        if (path->compare(0, mount.root.size(), mount.root) == 0) relative = path->substr(mount.root.size());
        fs::path folder = (mount.point / fs::path(relative).relative_path()).lexically_normal();
        const fs::path top = mount.point.lexically_normal();
        for (;;) {
            if (const auto quota = folderQuota(folder, version2))
                tightest = std::min(tightest.value_or(*quota), *quota);
            const fs::path parent = folder.parent_path();
            // With point /sys/fs/cgroup and relative "a/b", the loop reads /sys/fs/cgroup/a/b,
            // then /sys/fs/cgroup/a, then /sys/fs/cgroup, and stops there. The length test also
            // stops the walk if the folder has somehow climbed above the mount point.
            if (folder == top || parent == folder || folder.string().size() <= top.string().size()) break;
            folder = parent;
        }
    }
    return tightest;
}

}  // namespace

// The mask sizes tried are 1024, 4096, 16384, 65536, 262144 and 1048576 processors. The kernel
// answers EINVAL when the mask is narrower than its own, and only that error moves on to a wider
// mask. Any other failure, or an empty mask, gives nothing.
std::optional<std::size_t> affinityProcessorCount() {
    // A mask wide enough for the machine's processors; retried wider when
    // the kernel knows more.
    for (int processors = 1024; processors <= (1 << 20); processors *= 4) {
        cpu_set_t* mask = CPU_ALLOC(static_cast<size_t>(processors));
        if (!mask) return std::nullopt;
        const size_t size = CPU_ALLOC_SIZE(static_cast<size_t>(processors));
        CPU_ZERO_S(size, mask);
        const int result = sched_getaffinity(0, size, mask);
        const int count = result == 0 ? CPU_COUNT_S(size, mask) : 0;
        CPU_FREE(mask);
        if (result == 0) return count > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(count)) : std::nullopt;
        if (errno != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

// Only the first Cpus_allowed_list line counts. "0-3,6" gives (3-0+1) + (6-6+1) = 5, since a
// single index is a range whose two ends are the same. A reversed range such as "3-1", an empty
// end such as "-3", "1-2-3" or an empty list gives nothing.
std::optional<std::size_t> allowedListProcessorCount(const std::string& status) {
    const auto index = [](const std::string& text) -> std::optional<std::size_t> {
        std::size_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return value;
    };
    for (const std::string& line : split(status, '\n')) {
        if (!line.starts_with("Cpus_allowed_list:")) continue;
        const std::vector<std::string> list = words(line.substr(line.find(':') + 1));
        if (list.size() != 1) return std::nullopt;
        std::size_t count = 0;
        for (const std::string& range : split(list.front(), ',')) {
            const std::vector<std::string> ends = split(range, '-');
            if (ends.empty() || ends.size() > 2) return std::nullopt;
            const auto first = index(ends.front()), last = index(ends.back());
            if (!first || !last || *last < *first) return std::nullopt;
            count += *last - *first + 1;
        }
        return count > 0 ? std::optional<std::size_t>(count) : std::nullopt;
    }
    return std::nullopt;
}

// Both hierarchies may apply to the same process, in which case the smaller quota wins; otherwise
// whichever one exists is returned.
std::optional<double> cgroupProcessorQuota(const std::string& mountInfo, const std::string& cgroups) {
    const auto second = hierarchyQuota(mountInfo, cgroups, true);
    const auto first = hierarchyQuota(mountInfo, cgroups, false);
    if (second && first) return std::min(*second, *first);
    return second ? second : first;
}

std::size_t usableProcessorCount() {
    // Should the system call refuse, the kernel's own account of the mask;
    // failing both, one processor rather than a guess at the machine's.
    std::size_t count = 1;
    if (const auto allowed = affinityProcessorCount())
        count = *allowed;
    else if (const auto status = controlFile("/proc/thread-self/status"))
        count = allowedListProcessorCount(*status).value_or(1);
    const auto mountInfo = controlFile("/proc/self/mountinfo");
    const auto cgroups = controlFile("/proc/self/cgroup");
    if (mountInfo && cgroups)
        if (const auto quota = cgroupProcessorQuota(*mountInfo, *cgroups))
            count = std::min(count, static_cast<std::size_t>(std::max(1.0, std::ceil(*quota))));
    return std::max<std::size_t>(count, 1);
}

}  // namespace platform
