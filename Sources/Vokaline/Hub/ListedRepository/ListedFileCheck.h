#pragma once

#include "Vokaline/Hub/ListedRepository/RepositoryListing.h"

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vokaline {

// What earlier checks proved: for each file, the digest its bytes matched and
// the file's identity and times when they did (device, inode, size, and the
// modification and status-change times to the nanosecond). Anything that
// writes, replaces or truncates the file changes one of those (the
// status-change time cannot be set back by a user), so a file whose status is
// still the recorded one needs no second hashing.
class VerificationRecord {
public:
    // The record kept in `file`; empty when there is none or it does not read.
    static VerificationRecord read(const std::filesystem::path& file);
    // Replaces `file` atomically.
    void write(const std::filesystem::path& file) const;

    bool vouchesFor(const std::string& path, const struct stat& status, const std::string& digest) const;
    void remember(const std::string& path, const struct stat& status, const std::string& digest);
    void forget(const std::string& path);
    bool changed() const { return changed_; }

    struct Entry {
        std::string digest;
        long long device = 0, inode = 0, size = 0, modified = 0, statusChanged = 0;  // times in nanoseconds
        friend bool operator==(const Entry&, const Entry&) = default;
    };

private:
    std::map<std::string, Entry> entries_;
    bool changed_ = false;
};

// Checks the file at `location` as the listed `file`: a regular file (a final link is not
// followed) of the listed size, then, unless `record` vouches for it, bytes
// with the listed digest; a match is remembered in `record`. `record` may be
// null: the bytes are then always hashed. Throws ListedFileError; a read
// error while hashing is a std::system_error.
void checkListedFile(const std::filesystem::path& location, const ListedModelFile& file, VerificationRecord* record,
                     std::vector<char>& buffer);

}  // namespace vokaline
