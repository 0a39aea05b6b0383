#pragma once

#include "Platform/Http/HttpSession.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>

namespace vokaline {

class AppLogger;

// Fetches one auxiliary file over HTTP and keeps it at a fixed local path.
class AssetDownloader {
public:
    class Error : public std::runtime_error {
    public:
        enum class Kind { invalidResponse, responseTooLarge };

        // statusCode -1: the answer was no HTTP response.
        static Error invalidResponse(const std::string& description, long statusCode) {
            return Error(
                Kind::invalidResponse, description, statusCode,
                "Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description);
        }
        // A body longer than the caller allowed.
        static Error responseTooLarge(const std::string& description, std::int64_t maximumBytes) {
            return Error(
                Kind::responseTooLarge, description, -1,
                "Response larger than " + std::to_string(maximumBytes) + " bytes while downloading " + description);
        }
        Kind kind() const { return kind_; }
        const std::string& assetDescription() const { return description_; }
        long statusCode() const { return statusCode_; }

    private:
        Error(Kind kind, const std::string& description, long statusCode, const std::string& message)
            : std::runtime_error(message), kind_(kind), description_(description), statusCode_(statusCode) {}
        Kind kind_;
        std::string description_;
        long statusCode_;
    };

    // What fetchData holds at most unless the caller says otherwise: room for
    // any JSON document or small asset.
    static constexpr std::int64_t defaultFetchLimit = 8 * 1024 * 1024;

    // Stores fetched bytes at the destination.
    using DataWriter = std::function<void(const std::string& data, const std::filesystem::path& destination)>;
    // Moves a downloaded file to the destination.
    using FileMover =
        std::function<void(const std::filesystem::path& source, const std::filesystem::path& destination)>;

    struct TransferMode {
        std::variant<DataWriter, FileMover> transfer;
        static TransferMode data(DataWriter writer) { return {std::move(writer)}; }
        static TransferMode file(FileMover mover) { return {std::move(mover)}; }
    };

    struct Descriptor {
        std::string description;
        std::string remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists = false;
        TransferMode transferMode;
        // The largest body data mode holds; none means no bound.
        std::optional<std::int64_t> maximumBytes = std::nullopt;
    };

    // Writes the data atomically (a temporary sibling renamed over the destination).
    static const DataWriter& defaultDataWriter();
    // Removes an existing destination, then moves the file there.
    static const FileMover& defaultFileMover();

    // Makes sure the asset is at its destination and returns that path. While
    // the package is offline a missing asset is refused before any connection.
    static std::filesystem::path ensure(const Descriptor& descriptor, const platform::http::Session& session,
                                        const AppLogger& logger, std::stop_token stop = {});
    // Fetches a body into memory; statuses outside 200…299 throw invalidResponse,
    // a body announced or grown past `maximumBytes` responseTooLarge (no more
    // than that is ever held). Refused before any connection while offline.
    static std::string fetchData(const std::string& url, const std::string& description,
                                 const platform::http::Session& session, const AppLogger& logger,
                                 std::stop_token stop = {}, std::int64_t maximumBytes = defaultFetchLimit);
};

}  // namespace vokaline
