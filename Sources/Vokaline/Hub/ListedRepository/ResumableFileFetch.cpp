/*
 * Downloads one listed file through a sibling ".partial" file. Each attempt, in transferOnce,
 * continues whatever partial bytes exist with a Range request and refuses any byte past the listed
 * size. fetchListedFile repeats attempts on retryable errors, then checks the finished partial
 * file against the listing and renames it into place. A ListedFileError, from the transfer or from
 * the check, is never retried and discards the partial file. Because the partial file survives
 * other failures, a later attempt or run resumes from its length.
 */
#include "Vokaline/Hub/ListedRepository/ResumableFileFetch.h"

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/Http/URLParsing.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"
#include "Vokaline/Hub/ListedRepository/ListedFileCheck.h"
#include "Vokaline/Hub/ListedRepository/ListedFileError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vokaline {

namespace fs = std::filesystem;

namespace {

constexpr int fetchAttempts = 4;
constexpr double fetchBackoffSeconds = 1.0;
constexpr std::size_t checkBufferBytes = 1 << 20;

// The bytes a regular partial file holds; 0 when there is none. Anything else
// standing at its place is removed.
std::int64_t partialBytes(const fs::path& partial) {
    struct stat status {};
    // lstat does not follow links, so a symlink standing at the partial's place is removed and not
    // written through.
    if (::lstat(partial.c_str(), &status) != 0) return 0;
    if (S_ISREG(status.st_mode)) return status.st_size;
    std::error_code error;
    fs::remove_all(partial, error);
    return 0;
}

// Truncating alone leaves the file offset where it was. The seek puts the next write at exactly
// `length`, so appended bytes follow the kept prefix.
void truncateTo(int descriptor, std::int64_t length) {
    if (::ftruncate(descriptor, length) != 0 || ::lseek(descriptor, length, SEEK_SET) < 0)
        throw platform::currentPosixError();
}

// One transfer onto the partial file, from where it stands.
void transferOnce(const std::string& repository, const fs::path& partial, const ListedModelFile& file,
                  const std::function<void(std::int64_t)>& progress, std::stop_token stop) {
    std::int64_t held = partialBytes(partial);
    // A partial file exactly as long as a non-empty listed file is taken as complete without a
    // request and is left for the digest check.
    if (held > file.size) held = 0;  // longer than the file can be: begin afresh
    if (held == file.size && file.size > 0) return;

    // O_NOFOLLOW refuses a link that appeared since partialBytes ran. The descriptor is opened
    // without O_TRUNC, so the held bytes stay until truncateTo.
    platform::FileDescriptor descriptor(::open(partial.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!descriptor.isOpen()) throw platform::currentPosixError();
    truncateTo(descriptor.get(), held);
    // An empty listed file needs no request; the open and truncate above leave an empty partial
    // file to check and rename.
    if (file.size == 0) return;

    auto request = DownloadUtils::hubRequest(
        ModelRegistry::resolveModel(repository, platform::http::percentEncodePath(file.path)));
    // For example, with 1000 bytes held the request asks for "bytes=1000-".
    if (held > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(held) + "-");

    std::int64_t written = held;
    platform::http::StreamSink sink;
    sink.head = [&](const platform::http::Response& head) {
        // A 206 is trusted only if its Content-Range starts at the held length. For example,
        // "bytes 1000-4999/5000" is accepted, while any other start discards the partial bytes.
        if (head.statusCode == 206 && held > 0) {
            const std::string expected = "bytes " + std::to_string(held) + "-";
            if (head.header("Content-Range").value_or("").starts_with(expected)) return true;
            truncateTo(descriptor.get(), 0);
            throw HuggingFaceDownloadError::invalidResponse();
        }
        // A 416 means the range no longer fits. The bytes are dropped before checkFileStatus
        // reports the status, so the next attempt starts from zero.
        if (head.statusCode == 416) truncateTo(descriptor.get(), 0);  // the partial file cannot be continued
        DownloadUtils::checkFileStatus(head.statusCode, file.path);
        // The whole file came instead of the rest: it starts afresh.
        truncateTo(descriptor.get(), 0);
        written = 0;
        return true;
    };
    sink.chunk = [&](std::string_view chunk) {
        // Refuses a chunk before writing it if it would pass the listed size. For example, size 10
        // with 8 written refuses a 3-byte chunk, so the file never grows beyond its listing.
        if (static_cast<std::int64_t>(chunk.size()) > file.size - written)
            throw ListedFileError::sizeExceeded(file.path, file.size);
        platform::writeAllData(chunk, descriptor.get());
        written += static_cast<std::int64_t>(chunk.size());
        if (progress) progress(written);
        return true;
    };
    DownloadUtils::sharedSession().stream(request, sink, stop);
    // Checked after the stream returns, so a stopped transfer is never judged short and never
    // reaches the size comparison.
    if (stop.stop_requested()) throw platform::CancellationError();
    // The data is flushed to disk before the size is judged, and therefore before any rename can
    // expose it.
    if (::fsync(descriptor.get()) != 0) throw platform::currentPosixError();
    if (written != file.size) throw ListedFileError::sizeMismatch(file.path, file.size, written);
}

}  // namespace

fs::path partialFilePath(const fs::path& folder, const ListedModelFile& file) {
    return folder / (file.path + ".partial");
}

void fetchListedFile(const std::string& repository, const fs::path& folder, const ListedModelFile& file,
                     const std::function<void(std::int64_t)>& progress, std::stop_token stop) {
    const fs::path destination = folder / file.path;
    const fs::path partial = partialFilePath(folder, file);
    DownloadUtils::createDirectoryRobustly(destination.parent_path());
    try {
        // At most fetchAttempts (four) attempts in all. Each retry re-enters transferOnce, which
        // resumes from the partial file's current length.
        for (int attempt = 1;; ++attempt) {
            try {
                transferOnce(repository, partial, file, progress, stop);
                break;
            } catch (const ListedFileError&) {
                throw;
            } catch (...) {
                auto error = std::current_exception();
                if (attempt >= fetchAttempts || !DownloadUtils::isRetryableDownloadError(error)) throw;
                DownloadUtils::backOff(attempt, file.path, error, fetchBackoffSeconds, stop);
            }
        }
        std::vector<char> buffer(checkBufferBytes);
        // The finished partial file is checked against the listing with a 1 MiB read buffer before
        // anything is moved into place.
        checkListedFile(partial, file, nullptr, buffer);
    } catch (const ListedFileError&) {
        // Refused bytes are never kept, not even to resume from.
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
    std::error_code error;
    // Whatever stands at the destination, even a directory, is cleared first, so the rename
    // replaces it in one step.
    fs::remove_all(destination, error);
    fs::rename(partial, destination);
}

}  // namespace vokaline
