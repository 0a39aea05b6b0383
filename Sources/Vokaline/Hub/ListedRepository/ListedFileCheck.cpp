/*
 * Checks that a model file on disk matches its listing entry, and keeps a record of files already
 * proven so they need not be hashed again. The record maps a repository path to the digest the
 * bytes matched, plus the file's device, inode, size, and modification and status-change times. It
 * is read from and written to JSON, and it sets `changed_` only when an entry really changes, so
 * callers can skip rewriting it. `checkListedFile` first uses `lstat` and the size, then asks the
 * record; only when the record cannot vouch does it open the file without following links, hash
 * it, and remember the result.
 */
#include "Vokaline/Hub/ListedRepository/ListedFileCheck.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/Sha256.h"
#include "Vokaline/Hub/ListedRepository/ListedFileError.h"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unistd.h>

namespace vokaline {

namespace fs = std::filesystem;

namespace {

// A record file larger than 1 MiB is not read.
constexpr std::uintmax_t largestRecordBytes = 1 << 20;

long long nanoseconds(const struct timespec& time) {
    // For example, 2 s and 5 ns give 2000000005.
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

VerificationRecord::Entry entryFor(const struct stat& status, const std::string& digest) {
    return {digest,
            static_cast<long long>(status.st_dev),
            static_cast<long long>(status.st_ino),
            static_cast<long long>(status.st_size),
            nanoseconds(status.st_mtim),
            nanoseconds(status.st_ctim)};
}

// Both sides get an empty digest, so only identity, size and times are compared.
bool sameStatus(const struct stat& a, const struct stat& b) { return entryFor(a, {}) == entryFor(b, {}); }

// Uses SHA-256 when the listing gives one, and otherwise a git blob id over the listed size. The
// kind prefix keeps digests of different kinds from ever comparing equal.
std::string digestOf(int descriptor, const ListedModelFile& file, std::vector<char>& buffer) {
    try {
        if (!file.sha256.empty()) return "sha256:" + platform::sha256HexOfFile(descriptor, buffer);
        return "git:" + platform::gitBlobIdHexOfFile(descriptor, static_cast<std::uint64_t>(file.size), buffer);
    } catch (const platform::PosixError& error) {
        throw std::system_error(error.code(), std::generic_category(), "Cannot read " + file.path);
    }
}

// For example, "sha256:ab12" gives "ab12". Without a colon, `npos + 1` wraps to 0 and the whole
// text is returned.
std::string withoutKind(const std::string& digest) { return digest.substr(digest.find(':') + 1); }

}  // namespace

// Any parse error, missing field or wrong type yields an empty record, even if some entries had
// already been read. Files are then simply hashed again.
VerificationRecord VerificationRecord::read(const fs::path& file) {
    VerificationRecord record;
    try {
        const nlohmann::json json = nlohmann::json::parse(platform::readFileContents(file, largestRecordBytes));
        for (const auto& [path, entry] : json.at("files").items()) {
            record.entries_[path] = {entry.at("digest").get<std::string>(), entry.at("device").get<long long>(),
                                     entry.at("inode").get<long long>(),    entry.at("size").get<long long>(),
                                     entry.at("modified").get<long long>(), entry.at("statusChanged").get<long long>()};
        }
    } catch (const std::exception&) {
        return {};
    }
    return record;
}

void VerificationRecord::write(const fs::path& file) const {
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [path, entry] : entries_) {
        files[path] = {{"digest", entry.digest}, {"device", entry.device},     {"inode", entry.inode},
                       {"size", entry.size},     {"modified", entry.modified}, {"statusChanged", entry.statusChanged}};
    }
    platform::writeFileAtomically(nlohmann::json{{"files", files}}.dump(2) + "\n", file, 0644);
}

// Both the file's status and the listed digest text must match, so a changed listing is never
// vouched for by an old entry.
bool VerificationRecord::vouchesFor(const std::string& path, const struct stat& status,
                                    const std::string& digest) const {
    auto found = entries_.find(path);
    return found != entries_.end() && found->second == entryFor(status, digest);
}

// An identical existing entry leaves `changed_` untouched, which avoids needless rewrites.
void VerificationRecord::remember(const std::string& path, const struct stat& status, const std::string& digest) {
    Entry entry = entryFor(status, digest);
    auto [at, added] = entries_.try_emplace(path, entry);
    if (!added && at->second == entry) return;
    at->second = std::move(entry);
    changed_ = true;
}

void VerificationRecord::forget(const std::string& path) {
    if (entries_.erase(path) > 0) changed_ = true;
}

void checkListedFile(const fs::path& location, const ListedModelFile& file, VerificationRecord* record,
                     std::vector<char>& buffer) {
    struct stat status {};
    // `lstat` does not follow a final link. ENOENT or ENOTDIR means the file, or one of its parent
    // folders, is absent.
    if (::lstat(location.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw ListedFileError::missingFile(file.path);
        throw std::system_error(errno, std::generic_category(), "Cannot examine " + file.path);
    }
    if (!S_ISREG(status.st_mode)) throw ListedFileError::notRegularFile(file.path);
    // The cheap size check comes before any hashing.
    if (status.st_size != file.size) throw ListedFileError::sizeMismatch(file.path, file.size, status.st_size);
    const std::string listed = file.digestText();
    if (record && record->vouchesFor(file.path, status, listed)) return;

    // The file hashed is the file examined: opened without following a link
    // or blocking on a pipe swapped in, and its status taken from the descriptor.
    platform::FileDescriptor descriptor(::open(location.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // ENOENT means the file vanished since `lstat`. Every other failure, such as a link refused by
    // O_NOFOLLOW, is reported as not a regular file.
    if (!descriptor.isOpen()) {
        if (errno == ENOENT) throw ListedFileError::missingFile(file.path);
        throw ListedFileError::notRegularFile(file.path);
    }
    struct stat opened {};
    // The earlier `lstat` may describe a different file than the one opened, so the descriptor's
    // own status is checked again.
    if (::fstat(descriptor.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        throw ListedFileError::notRegularFile(file.path);
    if (opened.st_size != file.size) throw ListedFileError::sizeMismatch(file.path, file.size, opened.st_size);
    ::posix_fadvise(descriptor.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::string actual = digestOf(descriptor.get(), file, buffer);
    // A stale entry is dropped so it cannot vouch later. The error shows both digests without
    // their kind prefix.
    if (actual != listed) {
        if (record) record->forget(file.path);
        throw ListedFileError::digestMismatch(file.path, withoutKind(listed), withoutKind(actual));
    }
    // A file written to while it was read is not vouched for.
    struct stat after {};
    // The entry holds the status from before the read. If `fstat` fails or the status changed,
    // nothing is remembered, but the check still passes.
    if (record && ::fstat(descriptor.get(), &after) == 0 && sameStatus(opened, after))
        record->remember(file.path, opened, listed);
}

}  // namespace vokaline
