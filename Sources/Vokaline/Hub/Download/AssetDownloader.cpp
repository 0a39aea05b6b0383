/*
 * Fetches a single asset over HTTP and stores it at a fixed path. ensure returns an existing
 * destination when allowed, refuses while offline, then takes one of two paths: it loads the body
 * into memory, bounded by maximumBytes, and hands it to the descriptor's DataWriter, or it
 * downloads to a temporary file and hands that path to the FileMover. fetchData shares the bounded
 * load and returns the body. loadBounded turns any non-2xx status into invalidResponse and a
 * body-limit URLError into responseTooLarge.
 */
#include "Vokaline/Hub/Download/AssetDownloader.h"

#include "Platform/Files/PrivateFiles.h"
#include "Platform/Http/URLError.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Shared/AppLogger.h"

namespace vokaline {

namespace {

namespace fs = std::filesystem;

// Every status outside 200…299 is fatal here; a 304 or a 404, for example, throws invalidResponse
// carrying that status.
void requireSuccess(const platform::http::Response& response, const std::string& description) {
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw AssetDownloader::Error::invalidResponse(description, response.statusCode);
    }
}

void refuseWhileOffline(const std::string& operation) {
    if (DownloadUtils::enforceOffline) throw OfflineError::networkDisabled(operation);
}

// Loads the body, turning an overlong one into the asset's own error.
platform::http::LoadResult loadBounded(platform::http::Request request, const std::string& description,
                                       std::optional<std::int64_t> maximumBytes, const platform::http::Session& session,
                                       std::stop_token stop) {
    // The session enforces the limit through the request; with no maximum the request's own bound
    // is left as given.
    if (maximumBytes) request.maximumBodyBytes = *maximumBytes;
    try {
        auto answer = session.load(request, stop);
        requireSuccess(answer.response, description);
        return answer;
    } catch (const platform::http::URLError& error) {
        // Only the length error is translated, and only when this call set a limit; every other
        // URLError is rethrown unchanged.
        if (maximumBytes && error.code() == platform::http::URLError::Code::dataLengthExceedsMaximum)
            throw AssetDownloader::Error::responseTooLarge(description, *maximumBytes);
        throw;
    }
}

}  // namespace

const AssetDownloader::DataWriter& AssetDownloader::defaultDataWriter() {
    // A function-local static, built once on first use and returned by reference, so every
    // descriptor can share the same writer.
    static const DataWriter writer = [](const std::string& data, const fs::path& destination) {
        platform::writeFileAtomically(data, destination, 0644);
    };
    return writer;
}

const AssetDownloader::FileMover& AssetDownloader::defaultFileMover() {
    static const FileMover mover = [](const fs::path& source, const fs::path& destination) {
        // An existing destination is removed first, so the move never meets a file already at that
        // path.
        if (fs::exists(destination)) fs::remove(destination);
        platform::moveFile(source, destination);
    };
    return mover;
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, const platform::http::Session& session,
                                 const AppLogger& logger, std::stop_token stop) {
    const fs::path& destination = descriptor.destinationURL;
    std::error_code error;
    // The error_code overload makes an unreadable path count as missing rather than throw, so the
    // call goes on to download.
    if (descriptor.skipIfExists && fs::exists(destination, error)) return destination;
    // This check comes after the existence check, so cached assets still resolve while offline.
    refuseWhileOffline("ensure(" + descriptor.description + ")");

    fs::create_directories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");

    platform::http::Request request{descriptor.remoteURL, {}, std::nullopt};
    // Only data mode applies maximumBytes; file mode streams to disk with no body bound.
    if (const auto* writer = std::get_if<DataWriter>(&descriptor.transferMode.transfer)) {
        auto answer = loadBounded(request, descriptor.description, descriptor.maximumBytes, session, stop);
        (*writer)(answer.body, destination);
    } else {
        const auto& mover = std::get<FileMover>(descriptor.transferMode.transfer);
        // The temporary file of a rejected or failed transfer is removed with `download`.
        auto download = session.download(request, stop);
        requireSuccess(download.response, descriptor.description);
        // The mover receives the temporary path while `download` still owns it; the status is
        // checked first, so a rejected answer never reaches the destination.
        mover(download.file.path(), destination);
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string AssetDownloader::fetchData(const std::string& url, const std::string& description,
                                       const platform::http::Session& session, const AppLogger& logger,
                                       std::stop_token stop, std::int64_t maximumBytes) {
    refuseWhileOffline("fetchData(" + description + ")");
    logger.debug("Fetching " + description + " from " + url);
    return std::move(loadBounded({url, {}, std::nullopt}, description, maximumBytes, session, stop).body);
}

}  // namespace vokaline
