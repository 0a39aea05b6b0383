/*
 * Checks and parses a hub folder listing answer into entries. Rate-limit statuses, HTML pages,
 * non-array JSON and non-object elements are rejected, as is any path that could leave the target
 * folder. Objects lacking text "path" or "type" are skipped; size, oid and the large-file fields
 * are optional and fall back to -1 or "".
 */
#include "Vokaline/Hub/Download/Detail/HubListing.h"

#include "Vokaline/Hub/Download/DownloadUtils.h"

#include <nlohmann/json.hpp>

namespace vokaline {

namespace {

// A listed path must stay inside the folder it is stored under.
bool staysInside(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    // The `<=` bound also checks the final segment; "a/../b" yields "a", "..", "b" and fails on
    // the second.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // Matches whole segments only, so "..a" and "a.." pass.
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// A member that is an integer, else -1.
std::int64_t integerMember(const nlohmann::json& object, const char* name) {
    auto member = object.find(name);
    // Missing members and non-integers such as 1.5 or "12" all give -1.
    return member != object.end() && member->is_number_integer() ? member->get<std::int64_t>() : -1;
}

}  // namespace

std::vector<ListingEntry> parseListing(long statusCode, const std::string& body, const std::string& path,
                                       const std::string& rateLimitMessage) {
    // Checked before the body is looked at, since a rate-limit body need not be JSON.
    if (statusCode == 429 || statusCode == 503) {
        throw HuggingFaceDownloadError::rateLimited(statusCode, rateLimitMessage);
    }
    DownloadUtils::validateJSONResponse(body, path);
    // Malformed JSON throws nlohmann's parse_error out of this function unchanged.
    nlohmann::json json = nlohmann::json::parse(body);
    if (!json.is_array()) throw HuggingFaceDownloadError::invalidResponse();
    std::vector<ListingEntry> entries;
    for (const auto& object : json) {
        if (!object.is_object()) throw HuggingFaceDownloadError::invalidResponse();
        auto entryPath = object.find("path");
        auto type = object.find("type");
        if (entryPath == object.end() || type == object.end() || !entryPath->is_string() || !type->is_string()) {
            // Skipped silently, unlike a non-object element, which rejects the whole answer.
            continue;
        }
        ListingEntry entry;
        entry.path = entryPath->get<std::string>();
        entry.type = type->get<std::string>();
        // One escaping path rejects the entire listing.
        if (!staysInside(entry.path)) throw HuggingFaceDownloadError::invalidResponse();
        entry.size = integerMember(object, "size");
        if (auto oid = object.find("oid"); oid != object.end() && oid->is_string()) entry.oid = oid->get<std::string>();
        if (auto lfs = object.find("lfs"); lfs != object.end() && lfs->is_object()) {
            if (auto oid = lfs->find("oid"); oid != lfs->end() && oid->is_string())
                entry.lfsSha256 = oid->get<std::string>();
            entry.lfsSize = integerMember(*lfs, "size");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string lastPathComponent(const std::string& path) {
    auto slash = path.rfind('/');
    // With no slash the whole path is returned; a trailing slash gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vokaline
