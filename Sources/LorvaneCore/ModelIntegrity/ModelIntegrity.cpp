/*
 * Verifies a model folder against a manifest of relative paths and SHA-256 digests in three
 * passes. First every row is validated and collected. Then each expected file is type-checked and
 * hashed in manifest order. Last, each strict folder is walked for entries the manifest does not
 * cover, compared against expectedDigests and knownFolders from the first pass. The first failure
 * throws and ends the check, and one 1 MiB buffer serves every hash.
 */
#include "LorvaneCore/ModelIntegrity/ModelIntegrity.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/Detail/StandardizedPath.h"
#include "LorvaneCore/ModelIntegrity/ModelIntegrityError.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t hashChunkBytes = 1'048'576;

enum class NodeType { regularFile, directory };

// Empty, absolute, or with an empty, "." or ".." piece between the slashes: refused.
void validateRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') throw ModelIntegrityError::invalidManifestPath(path);
    // Each piece between slashes is taken as a view, the last one running to the end. "a//b",
    // "a/../b", "./a" and "a/" are all refused, while "a/b.bin" passes.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view piece =
            std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.empty() || piece == "." || piece == "..") throw ModelIntegrityError::invalidManifestPath(path);
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

void validateSHA256(const std::string& digest, const std::string& relativePath) {
    // Either case is accepted. The failure is reported as an invalid manifest entry whose text
    // names the path.
    if (digest.size() != 64 || digest.find_first_not_of(ModelIntegrity::sha256Characters) != std::string::npos) {
        throw ModelIntegrityError::invalidManifestPath("invalid SHA-256 digest for " + relativePath);
    }
}

std::string lowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// "a/b/c" → {"a/b", "a"}.
void addParentDirectories(const std::string& path, std::set<std::string>& folders) {
    // Each slash ends one ancestor, so the walk can accept the folders that lead to expected
    // files.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        folders.insert(path.substr(0, slash));
    }
}

// The node at `path` itself (a final link is not followed).
NodeType fileSystemNodeType(const fs::path& path, const std::string& relativePath) {
    struct stat status {};
    // ENOENT means missing. Any other lstat failure is reported as the wrong type.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) throw ModelIntegrityError::missingFile(relativePath);
        throw ModelIntegrityError::invalidFileType(relativePath);
    }
    if (S_ISREG(status.st_mode)) return NodeType::regularFile;
    if (S_ISDIR(status.st_mode)) return NodeType::directory;
    // Links, FIFOs, sockets and devices all end here.
    throw ModelIntegrityError::invalidFileType(relativePath);
}

// Owns one descriptor and closes it on destruction. Copying is deleted, so the descriptor is
// closed once.
class OpenFile {
public:
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    ~OpenFile() { ::close(descriptor_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// Opens without following a final link; the type is taken from the opened file
// itself, so the file hashed is the file examined. O_NONBLOCK keeps a node
// swapped for a FIFO from blocking the open; it changes nothing for regular files.
std::unique_ptr<OpenFile> openRegularFileForHashing(const fs::path& path, const std::string& relativePath) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        // O_NOFOLLOW makes the open fail on a final link, which is then reported as the wrong type
        // rather than as missing.
        if (errno == ENOENT) throw ModelIntegrityError::missingFile(relativePath);
        throw ModelIntegrityError::invalidFileType(relativePath);
    }
    // Wrapped before fstat, so the throw below still closes the descriptor.
    auto file = std::make_unique<OpenFile>(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        throw ModelIntegrityError::invalidFileType(relativePath);
    }
    return file;
}

// Streams the file through `buffer` (reused between files).
std::string hashFile(const fs::path& path, const std::string& relativePath, std::vector<char>& buffer) {
    const auto file = openRegularFileForHashing(path, relativePath);
    ::posix_fadvise(file->descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
    try {
        return platform::sha256HexOfFile(file->descriptor(), buffer);
    } catch (const platform::PosixError& error) {
        // A read failure keeps its errno code but names the relative path. It leaves as
        // std::system_error, not as a ModelIntegrityError.
        throw std::system_error(error.code(), std::generic_category(), "Cannot read " + relativePath);
    }
}

// An entry's path relative to the root: the rest after "<root>/", else its last component.
std::string relativeToRoot(const fs::path& entry, const std::string& rootPrefix) {
    const std::string path = standardizedPath(entry);
    // rootPrefix ends in "/", so a sibling such as "/models2" does not match the root "/models".
    // Otherwise only the name is kept, and the lookups treat it as a top-level path.
    if (path.starts_with(rootPrefix)) return path.substr(rootPrefix.size());
    return entry.filename().string();
}

}  // namespace

std::string ModelIntegrity::sha256Hex(const fs::path& file, const std::string& relativePath) {
    std::vector<char> buffer(hashChunkBytes);
    return hashFile(file, relativePath, buffer);
}

void ModelIntegrity::verifyFiles(const fs::path& root, const std::vector<ModelFileDigest>& expectedFiles,
                                 const std::vector<std::string>& strictDirectories, const Progress& onProgress) {
    // The whole manifest is validated before the disk is touched.
    std::set<std::string> knownFolders;
    // Each strict folder counts as a known folder, so a strict folder inside another one is not
    // refused as unexpected.
    for (const auto& folder : strictDirectories) {
        validateRelativePath(folder);
        knownFolders.insert(folder);
    }
    std::unordered_map<std::string, std::string> expectedDigests;
    for (const auto& row : expectedFiles) {
        validateRelativePath(row.relativePath);
        validateSHA256(row.sha256, row.relativePath);
        // emplace gives false for a path already stored. Two rows for "a.bin" are refused even
        // when their digests agree.
        if (!expectedDigests.emplace(row.relativePath, lowercased(row.sha256)).second) {
            throw ModelIntegrityError::invalidManifestPath("duplicate file path: " + row.relativePath);
        }
        // Digests are stored lower-cased so they compare equal to the lower-case hex that hashing
        // returns.
        addParentDirectories(row.relativePath, knownFolders);
    }

    std::vector<char> buffer(hashChunkBytes);
    const int total = static_cast<int>(expectedFiles.size());
    int verified = 0;
    for (const auto& row : expectedFiles) {
        const fs::path file = root / row.relativePath;
        // A directory at a file's path is refused here. Other non-regular nodes throw inside
        // fileSystemNodeType, and hashFile checks the type again on the opened descriptor.
        if (fileSystemNodeType(file, row.relativePath) == NodeType::directory) {
            throw ModelIntegrityError::invalidFileType(row.relativePath);
        }
        const std::string actual = hashFile(file, row.relativePath, buffer);
        // at cannot throw here, because every row was stored during validation.
        const std::string& expected = expectedDigests.at(row.relativePath);
        if (actual != expected) throw ModelIntegrityError::digestMismatch(row.relativePath, expected, actual);
        ++verified;
        // Reported after the file passes, so (3, 21) means three of 21 files verified.
        if (onProgress) onProgress(verified, total);
    }

    std::string rootPrefix = standardizedPath(root);
    if (!rootPrefix.ends_with('/')) rootPrefix += '/';
    for (const auto& folder : strictDirectories) {
        const fs::path folderPath = root / folder;
        struct stat status {};
        // The strict folder must itself exist as a real directory, not as a link to one.
        if (::lstat(folderPath.c_str(), &status) != 0) {
            if (errno == ENOENT) throw ModelIntegrityError::missingFile(folder);
            throw ModelIntegrityError::invalidFileType(folder);
        }
        if (!S_ISDIR(status.st_mode)) throw ModelIntegrityError::invalidFileType(folder);

        // Links are listed, never followed; a folder that cannot be listed is passed over.
        std::error_code error;
        fs::recursive_directory_iterator entry(folderPath, fs::directory_options::skip_permission_denied, error);
        if (error) continue;
        while (entry != fs::recursive_directory_iterator()) {
            const std::string relativePath = relativeToRoot(entry->path(), rootPrefix);
            const NodeType type = fileSystemNodeType(entry->path(), relativePath);
            // A regular file must be an expected file, and a directory must be a known folder. A
            // link or other node has already thrown in fileSystemNodeType as the wrong type.
            const bool expected = type == NodeType::regularFile ? expectedDigests.contains(relativePath)
                                                                : knownFolders.contains(relativePath);
            if (!expected) throw ModelIntegrityError::unexpectedFile(relativePath);
            // A failed step ends this folder's walk without refusing it, and the next strict
            // folder is still walked.
            if (entry.increment(error); error) break;
        }
    }
}

void ModelIntegrity::verifyModel(const fs::path& folder, const ModelManifest& manifest, std::string_view repository,
                                 std::string_view commit, const Progress& onProgress) {
    // A failure throws out of verifyFiles, so the line below is logged only for a folder that
    // passed.
    verifyFiles(folder, manifest.expectedFiles, manifest.strictDirectories, onProgress);
    log("ASR: verified " + std::to_string(manifest.expectedFiles.size()) + " model files from " +
        std::string(repository) + " @ " + std::string(commit));
}

void ModelIntegrity::verifyParakeetV3Model(const fs::path& folder, const Progress& onProgress) {
    verifyModel(folder, parakeetV3Manifest(), parakeetV3Repository, parakeetV3RepositoryCommit, onProgress);
}

}  // namespace lorvane
