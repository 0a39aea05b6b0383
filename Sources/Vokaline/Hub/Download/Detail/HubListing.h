#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vokaline {

// One entry of a hub folder listing chosen for download.
struct ListedFile {
    std::string path;        // inside the repository, "/"-separated
    std::int64_t size = -1;  // -1 when the listing gives no integer size
};

// One object of a listing answer: its "path" and "type" when both are text.
struct ListingEntry {
    std::string path;
    std::string type;
    std::int64_t size = -1;
    std::string oid;            // the git object id, "" when not text
    std::string lfsSha256;      // "lfs"."oid" of a file in the large-file store, "" when not text
    std::int64_t lfsSize = -1;  // "lfs"."size", -1 when no integer
};

// Checks and parses a listing answer: rate limits (429, 503) throw rateLimited
// with `rateLimitMessage`, HTML pages throw htmlErrorResponse for `path`, JSON
// errors pass through, anything but an array of objects throws invalidResponse.
// Objects without text "path" and "type" are left out; a path that is absolute
// or climbs out with ".." makes the answer invalidResponse.
std::vector<ListingEntry> parseListing(long statusCode, const std::string& body, const std::string& path,
                                       const std::string& rateLimitMessage);

// The last component of a "/"-separated path.
std::string lastPathComponent(const std::string& path);

}  // namespace vokaline
