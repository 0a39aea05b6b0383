#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>

// Files that stay private to the user: owner-only folders, atomic writes
// through a hidden temporary sibling, and the check that an open file is a
// plain file with a single link. Failures throw platform::PosixError unless
// noted otherwise.
namespace platform {

// Creates the folder and its missing parents with the given mode; an existing
// folder is accepted unchanged. Throws std::filesystem::filesystem_error.
void createPrivateDirectories(const std::filesystem::path& folder, mode_t mode = 0700);

// Makes a new owner-only folder directly in `parent` (which must exist), named
// `prefix` + a tag, with mkdir(2) mode 0700. A name already taken is never
// reused: another tag is drawn, up to 64 times. The tag is by default the first
// 8 characters of a random UUID. Throws std::filesystem::filesystem_error.
std::filesystem::path makeUniquePrivateFolder(const std::filesystem::path& parent, std::string_view prefix,
                                              const std::function<std::string()>& nextTag = {});

// The hidden sibling used while writing `target`: "." + name + "." + 8 upper-case
// hex digits + ".tmp".
std::filesystem::path temporarySiblingPath(const std::filesystem::path& target);

// Writes `bytes` to a fresh hidden sibling created with `mode` (O_CREAT|O_EXCL,
// so never wider than asked), fsyncs it and renames it over `target`. When a
// write, flush, close or rename fails, the sibling is removed and the target is
// left as it was. When the sibling cannot be opened nothing is removed.
void writeFileAtomically(std::string_view bytes, const std::filesystem::path& target, mode_t mode = 0600);

// Removes from `folder` the hidden siblings that writeFileAtomically leaves
// behind when its process dies mid-write: entries named exactly like a
// temporarySiblingPath() of a target name that `isOwnTarget` accepts, that are
// regular files (links are not followed) last changed more than `minimumAge`
// ago. Anything else, and any entry that cannot be examined or removed, is
// left as it is; this never throws.
void removeStaleTemporarySiblings(const std::filesystem::path& folder,
                                  const std::function<bool(std::string_view targetName)>& isOwnTarget,
                                  std::chrono::seconds minimumAge = std::chrono::hours(1));

// The sweep above for one writer, at its first write in each folder: a write
// killed midway ends its process, so the siblings a later sweep could find are
// those of earlier processes. Safe from any thread.
class StaleTemporarySiblingSweep {
public:
    explicit StaleTemporarySiblingSweep(std::function<bool(std::string_view targetName)> isOwnTarget);
    void beforeWriting(const std::filesystem::path& folder);

private:
    std::function<bool(std::string_view)> isOwnTarget_;
    std::mutex mutex_;
    std::set<std::filesystem::path> sweptFolders_;
};

// Appends bytes to a private file, creating it with `mode` and its folder when
// missing. Refuses anything but a regular file with one link (EFTYPE, EMLINK)
// and narrows a wider mode back to `mode`. Throws PosixError or, when the
// folder cannot be made, std::filesystem::filesystem_error.
void appendPrivateFileData(std::string_view bytes, const std::filesystem::path& file, mode_t mode = 0600);

// Writes every byte, retrying on EINTR; a write that makes no progress is EIO.
void writeAllData(std::string_view bytes, int fileDescriptor);

// Accepts an open file only when it is a regular file with exactly one link:
// EFTYPE (79) for any other type, EMLINK (31) for a link count other than 1.
void validateSingleLinkRegularFileDescriptor(int fileDescriptor);

}  // namespace platform
