#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::testing {

// A model hub of our own for tests: an HTTP server on 127.0.0.1 (a free port),
// started by the constructor and stopped by the destructor. It serves
//   GET /api/models/<owner>/<repo>/tree/main[/<folder>]  a JSON listing of one folder
//   GET /<owner>/<repo>/resolve/main/<path>             a file (a "Range: bytes=N-" gives its rest)
// from a fixture tree, records every request (POST and PUT requests too, which only
// injected replies answer), and can be told to answer a
// given request path differently (statuses, HTML pages, other bodies, cut-off
// bodies, redirects).
class ModelHub {
public:
    struct RecordedRequest {
        std::string method;
        std::string path;    // decoded
        std::string target;  // as sent: the path with its query, still encoded
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::optional<std::string> header(const std::string& name) const;
    };

    // One injected answer.
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "text/plain";
        std::optional<std::size_t> cutAfter;  // declare the whole body, send only this many bytes
        std::optional<std::string> location;  // a redirect target (absolute path or URL)

        static Reply answer(int status, std::string body, std::string contentType = "text/plain") {
            return {status, std::move(body), std::move(contentType), std::nullopt, std::nullopt};
        }
        // Declares the whole body but sends only its first `sent` bytes.
        static Reply cutOff(std::string body, std::size_t sent) {
            return {200, std::move(body), "application/octet-stream", sent, std::nullopt};
        }
        static Reply redirect(std::string location) {
            return {302, "", "text/plain", std::nullopt, std::move(location)};
        }
    };

    ModelHub();
    ~ModelHub();
    ModelHub(const ModelHub&) = delete;
    ModelHub& operator=(const ModelHub&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    // Fixture tree. `repository` is the hub identifier ("Orrisant/name").
    void addFile(const std::string& repository, const std::string& path, std::string contents);
    // A file served from disk in chunks (its bytes are never held in memory).
    void addFileFromDisk(const std::string& repository, const std::string& path, const std::filesystem::path& source);
    // Every file below a local folder, under `prefix` ("" for the repository root).
    void addFolderFromDisk(const std::string& repository, const std::string& prefix,
                           const std::filesystem::path& folder);
    // A folder that may stay empty.
    void addFolder(const std::string& repository, const std::string& path);
    // The "size" a listing gives for a file: another number, or none (left out).
    // For a file of the large-file store its "lfs" "size" says the same.
    void setListedSize(const std::string& repository, const std::string& path, std::optional<std::int64_t> size);
    // Lists the file as one of the large-file store: with an "lfs" object
    // giving its SHA-256 ("oid") and size, as the hub lists large files. Every
    // listed file has its git blob id as "oid".
    void storeAsLargeFile(const std::string& repository, const std::string& path);

    // Request paths of the two forms, for the failure injection and the request log.
    static std::string listingPath(const std::string& repository, const std::string& folder = "");
    static std::string filePath(const std::string& repository, const std::string& path);

    // The next requests to `requestPath` get these statuses in order (an error
    // body each); later requests are served normally.
    void failWithStatuses(const std::string& requestPath, std::vector<int> statuses);
    // Every request to `requestPath` gets this reply.
    void replyAlways(const std::string& requestPath, Reply reply);
    // Every request for a fixture file gets the first half of its bytes, with
    // the whole length declared, and then a dropped connection; until
    // serveFileWhole is called for it.
    void cutOffFile(const std::string& repository, const std::string& path);
    void serveFileWhole(const std::string& repository, const std::string& path);
    // The next request to `requestPath` gets this reply.
    void replyOnce(const std::string& requestPath, Reply reply);

    // From now on a listing names a folder's files before its subfolders (by
    // default the subfolders come first; the hub promises no order).
    void listFilesFirst();

    // Every request from now on is answered this much later (a slow hub).
    void delayEveryRequest(std::chrono::milliseconds delay);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount(const std::string& requestPath) const;
    void clearRequests();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lorvane::testing
