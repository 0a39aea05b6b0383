/*
 * Provides an in-process HTTP server that plays a model hub for tests. Tests register files (in
 * memory or on disk), folders, listing quirks and injected replies, all kept in State under one
 * mutex. Every request is recorded first. Injected replies for its exact path win, with queued
 * one-off replies before a standing one. Otherwise the request is answered as a folder listing
 * under api/models/<owner>/<name>/tree/main or as a file under <owner>/<name>/resolve/main/, and
 * anything else gets a JSON 404.
 */
#include "ModelHub/ModelHub.h"

#include "LocalServer/LocalServer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <fstream>
#include <httplib.h>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <set>
#include <thread>

namespace lorvane::testing {

namespace {

// One registered file. The add methods set exactly one of contents and source.
struct FixtureFile {
    std::optional<std::string> contents;          // in memory, or
    std::optional<std::filesystem::path> source;  // on disk
    // When set, shown in the listing instead of the real size.
    std::optional<std::int64_t> listedSize;       // the size the listing shows
    // False leaves the size out of the listing entry entirely.
    bool listsSize = true;
    bool largeFile = false;  // listed with an "lfs" object
    std::int64_t size() const {
        // A disk file's size is read anew on each call, so it follows later changes on disk.
        return contents ? static_cast<std::int64_t>(contents->size())
                        : static_cast<std::int64_t>(std::filesystem::file_size(*source));
    }
    std::string bytes() const {
        if (contents) return *contents;
        std::ifstream stream(*source, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
};

// Hashes the bytes in one EVP_Digest call and writes each digest byte as two lowercase hex digits;
// for example, byte 0xa5 becomes "a5".
std::string digestHex(const EVP_MD* kind, std::string_view bytes) {
    // EVP_MAX_MD_SIZE fits the output of any digest.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0f]);
    }
    return text;
}

// A listing entry's digests, as the hub gives them.
void addDigests(nlohmann::json& entry, const FixtureFile& file) {
    const std::string bytes = file.bytes();
    // This is Git's blob id: SHA-1 over "blob <size>", a NUL, then the bytes. A 5-byte file is
    // hashed as "blob 5\0" followed by its five bytes.
    std::string blob = "blob " + std::to_string(bytes.size());
    blob.push_back('\0');
    blob += bytes;
    entry["oid"] = digestHex(EVP_sha1(), blob);
    // The lfs object hashes the raw bytes with SHA-256. Its size follows the listed size when the
    // entry has one, so an overridden size shows in both places.
    if (file.largeFile) {
        entry["lfs"] = {
            {"oid", digestHex(EVP_sha256(), bytes)}, {"size", entry.value("size", file.size())}, {"pointerSize", 134}};
    }
}

// Replies queued in once are used up in order before always is consulted.
struct Injected {
    std::deque<ModelHub::Reply> once;
    std::optional<ModelHub::Reply> always;
};

// "<owner>/<name>" and the rest of a path that starts with it.
std::optional<std::pair<std::string, std::string>> splitRepository(const std::string& path, const std::string& marker) {
    // For "o/n/tree/main/x" with marker "/tree/main" it gives ("o/n", "/x"). There is no result
    // with fewer than two slashes, or when the marker does not follow the second one.
    auto first = path.find('/');
    if (first == std::string::npos) return std::nullopt;
    auto second = path.find('/', first + 1);
    if (second == std::string::npos) return std::nullopt;
    std::string rest = path.substr(second);
    if (!rest.starts_with(marker)) return std::nullopt;
    return std::make_pair(path.substr(0, second), rest.substr(marker.size()));
}

}  // namespace

// The mutex guards everything but delayMilliseconds, which is atomic and read without it.
struct ModelHub::State {
    LocalServer server{"the model hub"};

    mutable std::mutex mutex;
    std::map<std::string, std::map<std::string, FixtureFile>> files;  // repository → path → file
    std::map<std::string, std::set<std::string>> folders;             // explicitly added folders
    std::map<std::string, Injected> injected;                         // request path → replies
    std::vector<RecordedRequest> requests;
    std::atomic<std::chrono::milliseconds::rep> delayMilliseconds{0};
    bool filesFirst = false;

    void handle(const httplib::Request& request, httplib::Response& response);
    void send(const Reply& reply, httplib::Response& response);
    bool serveListing(const std::string& repository, const std::string& folder, httplib::Response& response);
    bool serveFile(const std::string& repository, const std::string& path, httplib::Response& response);
};

void ModelHub::State::send(const Reply& reply, httplib::Response& response) {
    // A reply with cutAfter declares its full length but stops sending at the cut.
    response.status = reply.status;
    if (reply.location) response.set_header("Location", *reply.location);
    if (reply.cutAfter) {
        // The body is shared with the provider because httplib calls it after send returns.
        auto body = std::make_shared<std::string>(reply.body);
        // The cut is clamped to the body size. A 10-byte body cut after 5 sends bytes 0–4; the
        // next call starts at offset 5 and returns false.
        std::size_t cut = std::min(*reply.cutAfter, body->size());
        response.set_content_provider(body->size(), reply.contentType,
                                      [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset >= cut) return false;  // drops the connection
                                          sink.write(body->data() + offset, cut - offset);
                                          return true;
                                      });
    } else {
        response.set_content(reply.body, reply.contentType);
    }
}

bool ModelHub::State::serveListing(const std::string& repository, const std::string& folder,
                                   httplib::Response& response) {
    // The trailing slash keeps a folder "a" from matching files under "ab".
    std::string prefix = folder.empty() ? "" : folder + "/";
    auto repositoryFiles = files.find(repository);
    auto repositoryFolders = folders.find(repository);
    // The root is known for any registered repository; a subfolder becomes known through a file
    // below it or an explicitly added folder of that name.
    bool known = folder.empty() && (repositoryFiles != files.end() || repositoryFolders != folders.end());
    std::set<std::string> childFolders;
    nlohmann::json fileEntries = nlohmann::json::array();
    if (repositoryFiles != files.end()) {
        for (const auto& [path, file] : repositoryFiles->second) {
            if (!path.starts_with(prefix)) continue;
            known = true;
            // Deeper paths collapse to the child folder: listing "a" turns "a/b/c.bin" into folder
            // "a/b", while "a/d.bin" becomes a file entry.
            auto slash = path.find('/', prefix.size());
            if (slash != std::string::npos) {
                childFolders.insert(path.substr(0, slash));
                continue;
            }
            nlohmann::json entry = {{"path", path}, {"type", "file"}};
            // A listedSize that is set wins over the real size.
            if (file.listsSize) entry["size"] = file.listedSize.value_or(file.size());
            addDigests(entry, file);
            fileEntries.push_back(entry);
        }
    }
    if (repositoryFolders != folders.end()) {
        for (const auto& path : repositoryFolders->second) {
            if (path == folder) known = true;
            if (!path.starts_with(prefix)) continue;
            auto slash = path.find('/', prefix.size());
            // Added folders below this one also appear as child folders; at the root, "x/y"
            // appears as "x".
            childFolders.insert(slash == std::string::npos ? path : path.substr(0, slash));
        }
    }
    // An unknown repository or folder falls through to the 404.
    if (!known) return false;
    // Folders come first, in sorted order, unless filesFirst puts the file entries ahead.
    nlohmann::json listing = filesFirst ? std::move(fileEntries) : nlohmann::json::array();
    for (const auto& path : childFolders) listing.push_back({{"path", path}, {"type", "directory"}, {"size", 0}});
    if (!filesFirst)
        for (auto& entry : fileEntries) listing.push_back(std::move(entry));
    response.status = 200;
    response.set_content(listing.dump(), "application/json");
    return true;
}

bool ModelHub::State::serveFile(const std::string& repository, const std::string& path, httplib::Response& response) {
    auto repositoryFiles = files.find(repository);
    if (repositoryFiles == files.end()) return false;
    auto file = repositoryFiles->second.find(path);
    // Only an exact path match is served; anything else is a 404.
    if (file == repositoryFiles->second.end()) return false;
    // Left unset, the status becomes 206 for a range request (the body then
    // holds the range alone) and 200 otherwise.
    if (file->second.contents) {
        response.set_content(*file->second.contents, "application/octet-stream");
        return true;
    }
    // The stream is shared with the provider so it outlives this call.
    auto stream = std::make_shared<std::ifstream>(*file->second.source, std::ios::binary);
    response.set_content_provider(static_cast<std::size_t>(file->second.size()), "application/octet-stream",
                                  [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      static constexpr std::size_t chunk = 256 * 1024;
                                      // Reads at most 256 KiB per call, starting from the
                                      // requested offset.
                                      std::vector<char> buffer(std::min(length, chunk));
                                      stream->seekg(static_cast<std::streamoff>(offset));
                                      stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                      auto read = static_cast<std::size_t>(stream->gcount());
                                      // Reading nothing ends the response.
                                      if (read == 0) return false;
                                      return sink.write(buffer.data(), read);
                                  });
    return true;
}

void ModelHub::State::handle(const httplib::Request& request, httplib::Response& response) {
    // Sleeping before taking the lock lets concurrent delayed requests wait in parallel rather
    // than one after another.
    if (const auto delay = delayMilliseconds.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard lock(mutex);
    // Recorded before anything else, so injected replies and 404s also count.
    RecordedRequest recorded{request.method, request.path, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
    requests.push_back(std::move(recorded));

    // Looks up injected replies by the path without its query string.
    auto injectedReply = injected.find(request.path);
    if (injectedReply != injected.end()) {
        if (!injectedReply->second.once.empty()) {
            Reply reply = std::move(injectedReply->second.once.front());
            injectedReply->second.once.pop_front();
            send(reply, response);
            return;
        }
        if (injectedReply->second.always) {
            send(*injectedReply->second.always, response);
            return;
        }
    }

    // Drops the leading slash so the path starts with the owner.
    std::string path = request.path.substr(1);
    static const std::string listingMarker = "api/models/";
    if (path.starts_with(listingMarker)) {
        auto parts = splitRepository(path.substr(listingMarker.size()), "/tree/main");
        if (parts) {
            std::string folder = parts->second;
            if (folder.starts_with("/")) folder.erase(0, 1);
            // Requires nothing or a slash after "/tree/main", so a path like ".../tree/mainx" is
            // not taken as a listing. For example, "/sub" gives folder "sub".
            if ((parts->second.empty() || parts->second.starts_with("/")) &&
                serveListing(parts->first, folder, response)) {
                return;
            }
        }
    } else if (auto parts = splitRepository(path, "/resolve/main/")) {
        if (serveFile(parts->first, parts->second, response)) return;
    }
    response.status = 404;
    response.set_content(R"({"error":"Entry not found"})", "application/json");
}

ModelHub::ModelHub() : state_(std::make_unique<State>()) {
    // Captures the raw State pointer; the server is stopped in the destructor before State is
    // freed.
    auto handler = [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
        state->handle(request, response);
    };
    // GET, POST and PUT on any path all go to the one handler.
    state_->server.server().Get(".*", handler);
    state_->server.server().Post(".*", handler);
    state_->server.server().Put(".*", handler);
    // Started only after the routes are registered.
    state_->server.start();
}

// Stops the server before state_ is destroyed, so no handler runs on a freed State.
ModelHub::~ModelHub() { state_->server.stop(); }

std::string ModelHub::baseURL() const { return state_->server.baseURL(); }

void ModelHub::addFile(const std::string& repository, const std::string& path, std::string contents) {
    std::lock_guard lock(state_->mutex);
    // Replaces any earlier file at this path, which also clears its listed size and large-file
    // flag.
    state_->files[repository][path] = FixtureFile{std::move(contents), std::nullopt, std::nullopt, true, false};
}

void ModelHub::addFileFromDisk(const std::string& repository, const std::string& path,
                               const std::filesystem::path& source) {
    std::lock_guard lock(state_->mutex);
    state_->files[repository][path] = FixtureFile{std::nullopt, source, std::nullopt, true, false};
}

void ModelHub::addFolderFromDisk(const std::string& repository, const std::string& prefix,
                                 const std::filesystem::path& folder) {
    // Registers directories as folders and regular files by their disk path, and skips other
    // kinds. Bytes are read only when requested.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // generic_string gives forward slashes whatever the platform.
        std::string relative = std::filesystem::relative(entry.path(), folder).generic_string();
        std::string path = prefix.empty() ? relative : prefix + "/" + relative;
        if (entry.is_directory()) {
            addFolder(repository, path);
        } else if (entry.is_regular_file()) {
            addFileFromDisk(repository, path, entry.path());
        }
    }
}

void ModelHub::addFolder(const std::string& repository, const std::string& path) {
    std::lock_guard lock(state_->mutex);
    state_->folders[repository].insert(path);
}

void ModelHub::setListedSize(const std::string& repository, const std::string& path, std::optional<std::int64_t> size) {
    std::lock_guard lock(state_->mutex);
    // at() throws std::out_of_range when the file was never added.
    auto& file = state_->files.at(repository).at(path);
    // Passing std::nullopt leaves the size out of the listing.
    file.listsSize = size.has_value();
    file.listedSize = size;
}

void ModelHub::storeAsLargeFile(const std::string& repository, const std::string& path) {
    std::lock_guard lock(state_->mutex);
    state_->files.at(repository).at(path).largeFile = true;
}

std::string ModelHub::listingPath(const std::string& repository, const std::string& folder) {
    // An empty folder names the repository root; this matches what handle parses.
    return "/api/models/" + repository + "/tree/main" + (folder.empty() ? "" : "/" + folder);
}

std::string ModelHub::filePath(const std::string& repository, const std::string& path) {
    return "/" + repository + "/resolve/main/" + path;
}

// Queues one reply per status in order. With {503, 500}, the first request gets 503, the second
// 500, and later ones are served normally.
void ModelHub::failWithStatuses(const std::string& requestPath, std::vector<int> statuses) {
    std::lock_guard lock(state_->mutex);
    for (int status : statuses) {
        Reply reply;
        reply.status = status;
        reply.body = "status " + std::to_string(status);
        state_->injected[requestPath].once.push_back(std::move(reply));
    }
}

void ModelHub::replyAlways(const std::string& requestPath, Reply reply) {
    std::lock_guard lock(state_->mutex);
    // Replaces any earlier standing reply; queued one-off replies still come first.
    state_->injected[requestPath].always = std::move(reply);
}

void ModelHub::cutOffFile(const std::string& repository, const std::string& path) {
    std::lock_guard lock(state_->mutex);
    const FixtureFile& file = state_->files.at(repository).at(path);
    // Snapshots the file's current bytes, so later changes are not reflected.
    std::string body;
    if (file.contents) {
        body = *file.contents;
    } else {
        std::ifstream stream(*file.source, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    // An 11-byte file is cut after 5 bytes. An empty file gets a cut of 0 and the connection drops
    // at once.
    const std::size_t half = body.size() / 2;
    state_->injected[filePath(repository, path)].always = Reply::cutOff(std::move(body), half);
}

void ModelHub::serveFileWhole(const std::string& repository, const std::string& path) {
    std::lock_guard lock(state_->mutex);
    // Clears any standing reply for this file, including one set by replyAlways; queued one-off
    // replies remain.
    state_->injected[filePath(repository, path)].always.reset();
}

void ModelHub::replyOnce(const std::string& requestPath, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->injected[requestPath].once.push_back(std::move(reply));
}

void ModelHub::listFilesFirst() {
    std::lock_guard lock(state_->mutex);
    // There is no call that turns this back off.
    state_->filesFirst = true;
}

// Atomic, so it needs no lock; 0 turns the delay off.
void ModelHub::delayEveryRequest(std::chrono::milliseconds delay) { state_->delayMilliseconds = delay.count(); }

std::vector<ModelHub::RecordedRequest> ModelHub::requests() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, so callers can read it while requests continue.
    return state_->requests;
}

std::size_t ModelHub::requestCount(const std::string& requestPath) const {
    std::lock_guard lock(state_->mutex);
    // Counts exact path matches; query strings are not part of the path.
    return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                  [&](const RecordedRequest& r) { return r.path == requestPath; }));
}

void ModelHub::clearRequests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

std::optional<std::string> ModelHub::RecordedRequest::header(const std::string& name) const {
    return headerValue(headers, name);
}

}  // namespace lorvane::testing
