/*
 * Turns a hub's file-listing response into ListingEntry records. Statuses 429 and 503 become a
 * rate-limited error before the body is looked at. Otherwise the body is checked by DownloadUtils,
 * parsed as JSON, and must be an array of objects. Each object with string "path" and "type"
 * fields becomes an entry, with size -1 unless an integer size is given. A single absolute path or
 * ".." component rejects the whole listing.
 */
#include "Vokaline/Detail/HubListing.h"

#include "Vokaline/DownloadUtils.h"

#include <nlohmann/json.hpp>

namespace vokaline {

namespace {

// A listed path must stay inside the folder it is stored under.
bool staysInside(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    // Walks the slash-separated components, including an empty one after a trailing slash. For
    // "a/../b" the components are "a" and then "..", so the result is false. Only a component
    // exactly equal to ".." fails, so "..." passes.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::vector<ListingEntry> parseListing(long statusCode, const std::string& body, const std::string& path,
                                       const std::string& rateLimitMessage) {
    if (statusCode == 429 || statusCode == 503) {
        throw HuggingFaceDownloadError::rateLimited(statusCode, rateLimitMessage);
    }
    DownloadUtils::validateJSONResponse(body, path);
    nlohmann::json json = nlohmann::json::parse(body);
    if (!json.is_array()) throw HuggingFaceDownloadError::invalidResponse();
    std::vector<ListingEntry> entries;
    for (const auto& object : json) {
        if (!object.is_object()) throw HuggingFaceDownloadError::invalidResponse();
        auto entryPath = object.find("path");
        auto type = object.find("type");
        if (entryPath == object.end() || type == object.end() || !entryPath->is_string() || !type->is_string()) {
            // Entries without a string path or type are dropped silently, while a non-object
            // element fails the whole listing.
            continue;
        }
        ListingEntry entry{entryPath->get<std::string>(), type->get<std::string>(), -1};
        if (!staysInside(entry.path)) throw HuggingFaceDownloadError::invalidResponse();
        auto size = object.find("size");
        if (size != object.end() && size->is_number_integer()) entry.size = size->get<std::int64_t>();
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Gives "dir/model.bin" → "model.bin", "dir/" → "", and a path without a slash unchanged.
std::string lastPathComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vokaline
