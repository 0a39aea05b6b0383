/*
 * Holds the plain data model of a hub listing. It covers building a checked file entry from the
 * hub's raw fields, summing sizes, finding an entry by path, and writing the listing to JSON kept
 * beside the files and reading it back. Reading goes back through listedModelFile, so a stored
 * listing passes the same digest and size rules as a fresh one. It also holds the path rule used
 * to screen wanted file names.
 */
#include "Vokaline/Hub/ListedRepository/RepositoryListing.h"

#include "Vokaline/Hub/ListedRepository/ListedFileError.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace vokaline {

namespace {

// Passes only text of exactly `length` characters drawn from 0-9 and a-f. Upper-case digits fail,
// which is why callers lower-case first.
bool isLowerHex(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Only ASCII A-Z is changed; every other byte, including UTF-8 sequences, is kept as it is.
std::string lowercasedText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

}  // namespace

// A SHA-256, when present, wins over the blob id.
std::string ListedModelFile::digestText() const { return sha256.empty() ? "git:" + gitBlobId : "sha256:" + sha256; }

std::int64_t RepositoryListing::totalBytes() const {
    std::int64_t sum = 0;
    for (const auto& file : files) {
        // Negative sizes count as 0, and an overflowing sum saturates instead of wrapping. For
        // example, sizes {5, -3, 7} give 12.
        if (__builtin_add_overflow(sum, std::max<std::int64_t>(file.size, 0), &sum))
            return std::numeric_limits<std::int64_t>::max();
    }
    return sum;
}

// A linear scan that returns the first entry with an equal path, or nullptr when there is none.
const ListedModelFile* RepositoryListing::find(const std::string& path) const {
    auto found =
        std::find_if(files.begin(), files.end(), [&](const ListedModelFile& file) { return file.path == path; });
    return found == files.end() ? nullptr : &*found;
}

std::string RepositoryListing::json() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& file : files) {
        nlohmann::json entry = {{"path", file.path}, {"size", file.size}};
        // Empty digests are left out of the entry, so an entry carries only the digest it was
        // listed with.
        if (!file.sha256.empty()) entry["sha256"] = file.sha256;
        if (!file.gitBlobId.empty()) entry["gitBlobId"] = file.gitBlobId;
        list.push_back(std::move(entry));
    }
    // Indented by two spaces, with a trailing newline.
    return nlohmann::json{{"repository", repository}, {"files", list}}.dump(2) + "\n";
}

std::optional<RepositoryListing> RepositoryListing::fromJSON(const std::string& text, const std::string& repository,
                                                             const std::vector<std::string>& wanted) {
    try {
        const nlohmann::json json = nlohmann::json::parse(text);
        // Any parse or type error below, including a missing "files" key or a wrong value type,
        // lands in the catch and yields none.
        if (!json.is_object() || json.value("repository", std::string()) != repository) return std::nullopt;
        const auto& files = json.at("files");
        // The stored files must match `wanted` one for one and in the same order; a reordered or
        // shortened list is refused rather than matched up.
        if (!files.is_array() || files.size() != wanted.size()) return std::nullopt;
        RepositoryListing listing{repository, {}};
        for (std::size_t index = 0; index < wanted.size(); ++index) {
            const auto& entry = files[index];
            const std::string path = entry.at("path").get<std::string>();
            if (path != wanted[index]) return std::nullopt;
            const std::int64_t size = entry.at("size").get<std::int64_t>();
            // The stored size is passed as both size and large-file size, so the entry keeps it
            // whichever digest it has. Digest forms are checked again on the way in.
            listing.files.push_back(listedModelFile(path, size, size, entry.value("sha256", std::string()),
                                                    entry.value("gitBlobId", std::string())));
        }
        return listing;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Splits on '/' and rejects empty, "." and ".." pieces. For example, "a/b.onnx" passes, while
// "a//b", "a/" and "./a" fail; a leading '/' fails before the loop.
bool isPlainRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// The hub gives a pointer size and a separate large-file size; only a large-file file uses
// `lfsSize`.
ListedModelFile listedModelFile(const std::string& path, std::int64_t size, std::int64_t lfsSize,
                                const std::string& lfsSha256, const std::string& oid) {
    ListedModelFile file{path, size, {}, {}};
    // With a SHA-256 present, `oid` is ignored entirely.
    if (!lfsSha256.empty()) {
        file.sha256 = lowercasedText(lfsSha256);
        if (!isLowerHex(file.sha256, 64)) throw ListedFileError::unlisted(path, ListedFileError::Gap::validSha256);
        // The large-file store's own size is the one its digest covers.
        if (lfsSize >= 0) file.size = lfsSize;
    } else {
        file.gitBlobId = lowercasedText(oid);
        if (!isLowerHex(file.gitBlobId, 40)) throw ListedFileError::unlisted(path, ListedFileError::Gap::digest);
    }
    // Size is checked last, so a negative `size` is accepted when a valid `lfsSize` replaced it.
    // For example, pointer size 134 with lfsSize 5000000 gives size 5000000.
    if (file.size < 0) throw ListedFileError::unlisted(path, ListedFileError::Gap::size);
    return file;
}

}  // namespace vokaline
