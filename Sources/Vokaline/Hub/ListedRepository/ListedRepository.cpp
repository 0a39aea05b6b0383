/*
 * Keeps a local folder holding a fixed set of files from one hub repository, with a saved listing
 * of their sizes and digests and a verification record beside them. `download` first looks for a
 * reason to skip. Otherwise it obtains a listing, reusing one cached by an earlier `fetchListing`
 * call, saves it, and fetches files that are missing or fail their check. If the fetch reports
 * damage, it lists again and refetches once with rehashing. `verify` checks the folder against the
 * kept listing; when no listing file exists, files placed by hand are accepted after a presence
 * check. `fetched_` is shared under `mutex_` between `fetchListing` and `download`.
 */
#include "Vokaline/Hub/ListedRepository/ListedRepository.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/PrivateFiles.h"
#include "Vokaline/Hub/Download/Detail/HubListing.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"
#include "Vokaline/Hub/ListedRepository/ListedFileCheck.h"
#include "Vokaline/Hub/ListedRepository/ListedFileError.h"
#include "Vokaline/Hub/ListedRepository/ResumableFileFetch.h"
#include "Vokaline/Shared/AppLogger.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <sys/stat.h>

namespace vokaline {

namespace fs = std::filesystem;

namespace {

// One buffer of this size is reused for hashing every file of a pass.
constexpr std::size_t hashBufferBytes = 1 << 20;
constexpr std::uintmax_t largestListingBytes = 1 << 20;

const AppLogger& listedLogger() {
    static const AppLogger instance("ListedRepository");
    return instance;
}

// For example, "a/b/c.bin" gives "a/b", and "c.bin" gives the root "".
std::string parentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

ListedRepository::ListedRepository(std::string repository, std::vector<std::string> files, fs::path folder)
    : repository_(std::move(repository)), files_(std::move(files)), folder_(std::move(folder)) {
    for (const auto& file : files_) {
        // Rejects paths that are not plain relative ones, and names that would collide with the
        // listing or record file kept in the same folder.
        if (!isPlainRelativePath(file) || file == listingFileName || file == recordFileName)
            throw std::invalid_argument("Not a model file path: " + file);
    }
}

// A link does not count as holding a file. An empty file set gives true.
bool ListedRepository::holdsEveryFile() const {
    return std::all_of(files_.begin(), files_.end(), [&](const std::string& file) {
        struct stat status {};
        return ::lstat((folder_ / file).c_str(), &status) == 0 && S_ISREG(status.st_mode);
    });
}

// Any read or parse failure counts as having no kept listing.
std::optional<RepositoryListing> ListedRepository::keptListing() const {
    try {
        return RepositoryListing::fromJSON(platform::readFileContents(listingFile(), largestListingBytes), repository_,
                                           files_);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Compares sizes only; nothing is hashed.
bool ListedRepository::holdsListedSizes(const RepositoryListing& listing) const {
    return std::all_of(listing.files.begin(), listing.files.end(), [&](const ListedModelFile& file) {
        struct stat status {};
        return ::lstat((folder_ / file.path).c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
               status.st_size == file.size;
    });
}

std::vector<ListingEntry> ListedRepository::listFolder(const std::string& repository, const std::string& folder,
                                                       std::stop_token stop) {
    if (DownloadUtils::enforceOffline.load()) throw OfflineError::networkDisabled("listFolder(" + repository + ")");
    const std::string url = ModelRegistry::apiModels(repository, folder.empty() ? "tree/main" : "tree/main/" + folder);
    auto answer = DownloadUtils::sharedSession().load(DownloadUtils::hubRequest(url), stop);
    return parseListing(answer.response.statusCode, answer.body, folder, "Rate limited while listing files");
}

// Sends one listing request per distinct parent folder. For example, "a.json", "enc/w.bin" and
// "enc/x.bin" need two requests: one for "" and one for "enc". A file absent from its folder's
// direct entries is reported as not found.
RepositoryListing ListedRepository::fetchListing(std::stop_token stop) {
    if (DownloadUtils::enforceOffline.load()) throw OfflineError::networkDisabled("fetchListing(" + repository_ + ")");
    std::map<std::string, std::vector<ListingEntry>> folders;
    for (const auto& file : files_) {
        const std::string folder = parentFolder(file);
        if (!folders.contains(folder)) folders[folder] = listFolder(repository_, folder, stop);
    }
    RepositoryListing listing{repository_, {}};
    for (const auto& path : files_) {
        const auto& entries = folders.at(parentFolder(path));
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const ListingEntry& e) { return e.type == "file" && e.path == path; });
        if (entry == entries.end()) throw HuggingFaceDownloadError::modelNotFound(path);
        listing.files.push_back(listedModelFile(path, entry->size, entry->lfsSize, entry->lfsSha256, entry->oid));
    }
    std::lock_guard lock(mutex_);
    fetched_ = listing;
    return listing;
}

void ListedRepository::download(bool force, const DownloadProgressHandler& progress, std::stop_token stop) {
    if (!force) {
        // Without `force`, a kept listing whose sizes all match is enough. So is the absence of
        // any listing file when every file stands as a regular file, as when files were placed by
        // hand.
        if (auto kept = keptListing(); kept && holdsListedSizes(*kept)) return;
        if (!fs::exists(fs::symlink_status(listingFile())) && holdsEveryFile()) return;
    }
    // Checked after the early returns, so a folder that is already complete is still accepted
    // offline.
    if (DownloadUtils::enforceOffline.load()) throw OfflineError::networkDisabled("download(" + repository_ + ")");
    listedLogger().info("Downloading " + repository_ + " into " + folder_.string());
    DownloadUtils::createDirectoryRobustly(folder_);
    if (progress) progress({0.0, DownloadPhase::listing()});
    for (int attempt = 1;; ++attempt) {
        std::optional<RepositoryListing> listing;
        {
            std::lock_guard lock(mutex_);
            // Only the first attempt takes the cached listing, and `exchange` clears it so it is
            // used once; a retry always lists afresh.
            if (attempt == 1) listing = std::exchange(fetched_, std::nullopt);
        }
        if (!listing) listing = fetchListing(stop);
        // Saved before fetching, so an interrupted fetch leaves a listing that later calls compare
        // sizes against.
        platform::writeFileAtomically(listing->json(), listingFile(), 0644);
        try {
            fetchMissing(*listing, force || attempt > 1, progress, stop);
            listedLogger().info("Downloaded all " + std::to_string(listing->files.size()) + " files of " + repository_);
            return;
        } catch (const ListedFileError& error) {
            // Only damage is retried, and only once. Other errors, and damage on the second
            // attempt, propagate.
            if (!error.isDamage() || attempt > 1) throw;
            listedLogger().warning(std::string("Refused ") + error.what() + "; listing and fetching it again");
        }
    }
}

void ListedRepository::fetchMissing(const RepositoryListing& listing, bool rehash,
                                    const DownloadProgressHandler& progress, std::stop_token stop) {
    VerificationRecord record = VerificationRecord::read(recordFile());
    std::vector<char> buffer(hashBufferBytes);
    const std::int64_t total = listing.totalBytes();
    const auto count = static_cast<std::int64_t>(listing.files.size());
    std::int64_t done = 0;
    const auto report = [&](std::int64_t bytes, std::int64_t files) {
        if (!progress) return;
        // For example, 200 of 800 bytes gives 0.125; a total of 0 reports 0.
        const double fraction = total > 0 ? 0.5 * static_cast<double>(bytes) / static_cast<double>(total) : 0.0;
        progress({std::min(fraction, 0.5), DownloadPhase::downloading(files, count)});
    };
    for (std::int64_t index = 0; index < count; ++index) {
        const ListedModelFile& file = listing.files[static_cast<std::size_t>(index)];
        const fs::path destination = folder_ / file.path;
        try {
            // Dropping the entry makes `checkListedFile` hash the bytes instead of trusting the
            // record.
            if (rehash) record.forget(file.path);
            checkListedFile(destination, file, &record, buffer);
            done += file.size;
            continue;
        } catch (const ListedFileError& error) {
            // A missing file is fetched quietly; any other failure is logged first.
            if (error.kind() != ListedFileError::Kind::missingFile)
                listedLogger().warning(std::string(error.what()) + "; fetching it again");
        }
        std::error_code ignored;
        // Removes whatever stands there, such as a folder, a link or a damaged file, along with
        // its record entry.
        fs::remove_all(destination, ignored);
        record.forget(file.path);
        const std::int64_t before = done;
        // During a fetch, the completed-file count stays at `index`.
        fetchListedFile(
            repository_, folder_, file, [&](std::int64_t bytes) { report(before + bytes, index); }, stop);
        struct stat placed {};
        // Records the placed file's status against the listed digest without hashing it here. If
        // `lstat` fails, nothing is recorded.
        if (::lstat(destination.c_str(), &placed) == 0) record.remember(file.path, placed, file.digestText());
        // Written after each fetched file, so entries already proven survive an interruption.
        if (record.changed()) record.write(recordFile());
        done += file.size;
        report(done, index + 1);
    }
    if (record.changed()) record.write(recordFile());
}

ListedRepository::FolderState ListedRepository::verify(const VerificationProgress& progress) {
    const auto listing = keptListing();
    if (!listing) {
        // A listing file that exists but cannot be read is an error, not a sign of files placed by
        // hand.
        if (fs::exists(fs::symlink_status(listingFile())))
            throw ListedFileError::unlisted(listingFileName, ListedFileError::Gap::readableListing);
        for (const auto& file : files_) {
            struct stat status {};
            if (::lstat((folder_ / file).c_str(), &status) != 0) throw ListedFileError::missingFile(file);
            if (!S_ISREG(status.st_mode)) throw ListedFileError::notRegularFile(file);
        }
        listedLogger().notice("The files in " + folder_.string() + " were placed by hand: with no listing from " +
                              repository_ + " they are not verified");
        return FolderState::placedByHand;
    }
    VerificationRecord record = VerificationRecord::read(recordFile());
    std::vector<char> buffer(hashBufferBytes);
    const int total = static_cast<int>(listing->files.size());
    int checked = 0;
    try {
        for (const auto& file : listing->files) {
            checkListedFile(folder_ / file.path, file, &record, buffer);
            if (progress) progress(++checked, total);
        }
    } catch (...) {
        if (record.changed()) record.write(recordFile());
        throw;
    }
    if (record.changed()) record.write(recordFile());
    listedLogger().info("Verified " + std::to_string(total) + " files of " + repository_ + " against its listing");
    return FolderState::verified;
}

}  // namespace vokaline
