#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vokaline {

// Why a model file fetched from a listed repository, or found in its folder,
// may not be used. Paths are the files' paths inside the repository.
class ListedFileError : public std::runtime_error {
public:
    enum class Kind {
        unlisted,        // the listing lacks the file, its size or its digest
        missingFile,     // not in the folder
        notRegularFile,  // a folder, a link, a pipe or a device stands there
        sizeMismatch,    // the file, or the body the hub sent, differs from the listed size
        digestMismatch,  // the bytes do not have the listed digest
    };

    static ListedFileError unlisted(const std::string& path, const std::string& what);
    static ListedFileError missingFile(const std::string& path);
    static ListedFileError notRegularFile(const std::string& path);
    static ListedFileError sizeMismatch(const std::string& path, std::int64_t listed, std::int64_t actual);
    // A body that went on past the listed size (how far is not known).
    static ListedFileError sizeExceeded(const std::string& path, std::int64_t listed);
    static ListedFileError digestMismatch(const std::string& path, const std::string& listed,
                                          const std::string& actual);

    Kind kind() const noexcept { return kind_; }
    const std::string& path() const noexcept { return path_; }
    // A fetched file that fails these checks is refused; fetching it once more may mend it.
    bool isDamage() const noexcept { return kind_ == Kind::sizeMismatch || kind_ == Kind::digestMismatch; }

private:
    ListedFileError(Kind kind, const std::string& description, std::string path)
        : std::runtime_error(description), kind_(kind), path_(std::move(path)) {}

    Kind kind_;
    std::string path_;
};

}  // namespace vokaline
