#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// One file of a hub repository as its listing gives it: where it lies, how
// large it is and the digest its bytes must have. A file of the large-file
// store is named by its SHA-256; any other by its git blob id.
struct ListedModelFile {
    std::string path;  // inside the repository, "/"-separated
    std::int64_t size = 0;
    std::string sha256;     // 64 lower-case hexadecimal digits, or ""
    std::string gitBlobId;  // 40 lower-case hexadecimal digits, used when sha256 is ""

    // "sha256:<digits>" or "git:<digits>": what a verification record keeps.
    std::string digestText() const;
    friend bool operator==(const ListedModelFile&, const ListedModelFile&) = default;
};

// The listed files a model needs, in the order they were asked for.
struct RepositoryListing {
    std::string repository;
    std::vector<ListedModelFile> files;

    // The sum of the sizes (the largest count when it would overflow).
    std::int64_t totalBytes() const;
    const ListedModelFile* find(const std::string& path) const;

    // The form kept beside the files.
    std::string json() const;
    // Reads that form back; none when it is malformed or lists another
    // repository or other files than `wanted`.
    static std::optional<RepositoryListing> fromJSON(const std::string& text, const std::string& repository,
                                                     const std::vector<std::string>& wanted);

    friend bool operator==(const RepositoryListing&, const RepositoryListing&) = default;
};

// Whether a wanted file's path is a plain relative path ("a/b.onnx"; no
// empty, "." or ".." piece, not absolute).
bool isPlainRelativePath(const std::string& path);

// A listed file checked: it needs a size of at least 0 and a SHA-256 (large
// files) or a git blob id of the right form. Throws ListedFileError::unlisted
// naming what is missing.
ListedModelFile listedModelFile(const std::string& path, std::int64_t size, std::int64_t lfsSize,
                                const std::string& lfsSha256, const std::string& oid);

}  // namespace vokaline
