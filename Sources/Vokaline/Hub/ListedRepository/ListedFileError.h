#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vokaline {

// Why a model file fetched from a listed repository, or found in its folder,
// may not be used. Paths are the files' paths inside the repository. Besides
// its English description, it keeps what a caller needs to word it anew:
// the kind, the path, and the sizes, digests or the listing's gap.
class ListedFileError : public std::runtime_error {
public:
    enum class Kind {
        unlisted,        // the listing lacks the file, its size or its digest
        missingFile,     // not in the folder
        notRegularFile,  // a folder, a link, a pipe or a device stands there
        sizeMismatch,    // the file, or the body the hub sent, differs from the listed size
        digestMismatch,  // the bytes do not have the listed digest
    };
    // What an unlisted file's listing lacks.
    enum class Gap {
        size,             // no size of at least 0
        digest,           // neither a SHA-256 nor a git blob id
        validSha256,      // a SHA-256 that is not 64 hexadecimal digits
        readableListing,  // the listing kept beside the files does not read (the path is its file)
    };

    static ListedFileError unlisted(const std::string& path, Gap gap);
    static ListedFileError missingFile(const std::string& path);
    static ListedFileError notRegularFile(const std::string& path);
    static ListedFileError sizeMismatch(const std::string& path, std::int64_t listed, std::int64_t actual);
    // A body that went on past the listed size (how far is not known).
    static ListedFileError sizeExceeded(const std::string& path, std::int64_t listed);
    static ListedFileError digestMismatch(const std::string& path, const std::string& listed,
                                          const std::string& actual);

    Kind kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }
    // For unlisted.
    Gap gap() const noexcept { return gap_; }
    // For sizeMismatch: the listed size and the size found, none when the hub sent more than listed.
    std::int64_t listedSize() const noexcept { return listedSize_; }
    const std::optional<std::int64_t>& actualSize() const noexcept { return actualSize_; }
    // For digestMismatch: the listed digest and the digest of the bytes, in hexadecimal digits.
    const std::string& listedDigest() const noexcept { return listedDigest_; }
    const std::string& actualDigest() const noexcept { return actualDigest_; }
    // A fetched file that fails these checks is refused; fetching it once more may mend it.
    bool isDamage() const noexcept { return kind_ == Kind::sizeMismatch || kind_ == Kind::digestMismatch; }

private:
    ListedFileError(Kind kind, const std::string& description, std::string path)
        : std::runtime_error(description), kind_(kind), path_(std::move(path)) {}

    Kind kind_;
    std::string path_;
    Gap gap_ = Gap::size;
    std::int64_t listedSize_ = 0;
    std::optional<std::int64_t> actualSize_;
    std::string listedDigest_;
    std::string actualDigest_;
};

}  // namespace vokaline
