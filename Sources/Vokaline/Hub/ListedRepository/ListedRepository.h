#pragma once

#include "Vokaline/Hub/Download/Detail/HubListing.h"
#include "Vokaline/Hub/Download/DownloadTypes.h"
#include "Vokaline/Hub/ListedRepository/RepositoryListing.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vokaline {

// A model made of named files of one hub repository, kept in a folder of its
// own with the hub's listing of those files (each one's size and digest)
// beside them.
//
// The folder is in one of two states. Filled by download(), it holds the
// listing (".hub-listing.json") and every file is checked against it, size
// first, then digest, after it is fetched and before each load; a record of
// what was proved (".verified.json") spares hashing a file whose identity,
// size and times have not changed since. Filled by hand (the same file names,
// no listing), nothing can be verified: it is accepted as it is, said so in
// the log, and the loader's own checks are all that stands between it and use.
class ListedRepository {
public:
    enum class FolderState { verified, placedByHand };
    // Called after each checked file: (checked so far, files).
    using VerificationProgress = std::function<void(int checked, int total)>;

    static constexpr const char* listingFileName = ".hub-listing.json";
    static constexpr const char* recordFileName = ".verified.json";

    // `files` are plain relative paths inside the repository (an invalid one
    // throws std::invalid_argument), kept at the same paths below `folder`.
    ListedRepository(std::string repository, std::vector<std::string> files, std::filesystem::path folder);

    const std::string& repository() const { return repository_; }
    const std::vector<std::string>& files() const { return files_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Every wanted file stands at its place as a regular file.
    bool holdsEveryFile() const;
    // The listing kept beside the files; none when there is none or it does not read.
    std::optional<RepositoryListing> keptListing() const;

    // The hub's listing of one folder of a repository ("" for its root), as
    // it answers: files and subfolders, not recursing. Throws the hub
    // client's errors (OfflineError when the network is off).
    static std::vector<ListingEntry> listFolder(const std::string& repository, const std::string& folder,
                                                std::stop_token stop = {});

    // Asks the hub for the wanted files' sizes and digests (one listing of
    // each folder they lie in). Throws ListedFileError::unlisted when a file
    // or its size or digest is missing, and the hub client's errors. The
    // answer is used by the next download.
    RepositoryListing fetchListing(std::stop_token stop = {});

    // Makes the folder complete. Without `force`, a folder whose kept listing's
    // files are all there at their listed sizes, or a folder filled by hand,
    // is left as it is without a request. Otherwise the listing is fetched and
    // kept, each file that is missing or fails its check is fetched (resumably,
    // atomically, checked before it is put in place); with `force` every file
    // present is hashed afresh. A fetched file that is refused (size or digest)
    // is fetched once more against a fresh listing before the refusal stands.
    // Progress: bytes on the shared scale (up to 0.5), files counted.
    void download(bool force, const DownloadProgressHandler& progress = {}, std::stop_token stop = {});

    // Checks the folder before a load: against the kept listing (a failure
    // throws ListedFileError and leaves the file to be fetched again), or, with
    // no listing, a folder holding every file counts as placed by hand.
    FolderState verify(const VerificationProgress& progress = {});

private:
    std::filesystem::path listingFile() const { return folder_ / listingFileName; }
    std::filesystem::path recordFile() const { return folder_ / recordFileName; }
    bool holdsListedSizes(const RepositoryListing& listing) const;
    void fetchMissing(const RepositoryListing& listing, bool rehash, const DownloadProgressHandler& progress,
                      std::stop_token stop);

    std::string repository_;
    std::vector<std::string> files_;
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::optional<RepositoryListing> fetched_;  // the answer of the last fetchListing, for the next download
};

}  // namespace vokaline
