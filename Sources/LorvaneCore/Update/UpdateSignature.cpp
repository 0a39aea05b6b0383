/*
 * Lists, signs and verifies the files of an installation. listSignedFiles walks the tree through
 * folder descriptors without following links and returns each regular file, other than the two
 * signature files, with its SHA-256 digest and owner-execute bit, sorted by path.
 * signatureManifestText turns that list into the text that signInstallation signs with an Ed25519
 * private key and writes under "signature/". signatureFailure reads both files back, checks the
 * signature with a public key, parses the listing and compares it with a fresh walk, returning a
 * Russian reason for the first difference or none when all match.
 */
#include "LorvaneCore/Update/UpdateSignature.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/Sha256.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

constexpr const char* MANIFEST_PATH = "signature/manifest";
constexpr const char* SIGNATURE_PATH = "signature/manifest.sig";
constexpr const char* HEADER = "LVSIG1";
// A listing of a few hundred thousand files stays far below this.
constexpr std::uintmax_t MAX_MANIFEST_BYTES = 64ull << 20;

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// Recurses by descriptor, so each child is opened relative to its parent and a swapped path
// component cannot redirect the walk. prefix is the relative path so far, ending in "/", or empty
// at the root; errors name that path, or "." for the root.
void walk(int folder, const std::string& prefix, std::vector<SignedFile>& files) {
    // A fresh descriptor for "." is opened because fdopendir takes over the descriptor it is
    // given, while the caller's folder descriptor must stay usable for fstatat and openat below.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) throw SignatureListError(prefix.empty() ? "." : prefix);
    std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(listing));
    if (!directory) {
        ::close(listing);
        throw SignatureListError(prefix.empty() ? "." : prefix);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on error; errno, cleared first, tells the two
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) throw SignatureListError(prefix.empty() ? "." : prefix);

    // All names are collected first, so the directory stream is finished before any child is
    // opened.
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        // A line break in a name would split a listing line, so such a path can be neither signed
        // nor verified.
        if (path.find_first_of("\n\r") != std::string::npos) throw SignatureListError(path);
        struct stat status {};
        // With AT_SYMLINK_NOFOLLOW a symbolic link is neither a folder nor a regular file, so it
        // reaches the last branch and fails the walk.
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) throw SignatureListError(path);
        if (S_ISDIR(status.st_mode)) {
            platform::FileDescriptor child(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.isOpen()) throw SignatureListError(path);
            walk(child.get(), path + "/", files);
        } else if (S_ISREG(status.st_mode)) {
            // The manifest and its signature are left out of the list they sign; the match is on
            // the full relative path, so files with these names in other folders are still listed.
            if (path == MANIFEST_PATH || path == SIGNATURE_PATH) continue;
            platform::FileDescriptor file(
                ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (!file.isOpen() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
                throw SignatureListError(path);
            }
            try {
                char buffer[65536];
                // Only the owner-execute bit is recorded, so files of mode 0700 and 0755 both list
                // as executable and 0644 as not.
                files.push_back({path, platform::sha256HexOfFile(file.get(), buffer), (opened.st_mode & S_IXUSR) != 0});
            } catch (const std::runtime_error&) {
                throw SignatureListError(path);
            }
        } else {
            throw SignatureListError(path);
        }
    }
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, KeyFree>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// Decodes exactly 64 hexadecimal digits of either case into 32 bytes, two digits per byte; for
// example "0f" gives the byte 15. Any other length or character gives none.
std::optional<std::string> rawKeyFromHex(const std::string& hex) {
    if (hex.size() != 64) return std::nullopt;
    std::string raw;
    for (size_t index = 0; index < hex.size(); index += 2) {
        unsigned value = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char c = hex[index + k];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        raw.push_back(static_cast<char>(value));
    }
    return raw;
}

bool verifies(const std::string& message, const std::string& signature, const std::string& rawKey) {
    // An Ed25519 signature is 64 bytes; any other length fails before OpenSSL is called.
    if (signature.size() != 64) return false;
    EvpKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(rawKey.data()), rawKey.size()));
    DigestContext context(EVP_MD_CTX_new());
    // Ed25519 is used in one-shot mode, hence no digest type here and a single EVP_DigestVerify
    // over the whole message.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Only lower case is accepted, so a listing with an upper-case digest does not parse.
bool isLowerHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The listed files by path, or none when the text is not a listing for `identifier`.
std::optional<std::map<std::string, SignedFile>> parseListing(std::string_view text, const std::string& identifier) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // Text not ending in a line feed is refused outright; an empty text gives no lines and
        // fails the header check below.
        if (end == std::string_view::npos) return std::nullopt;  // every line ends with a line feed
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 2 || lines[0] != HEADER || lines[1] != "identifier " + identifier) return std::nullopt;
    std::map<std::string, SignedFile> files;
    for (size_t index = 2; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        // Each entry is 64 digest characters, a space, the flag, a space and a path of at least
        // one character, so at least 68 bytes, such as 64 digits then " x bin/run".
        if (line.size() < 64 + 3 + 1 || line[64] != ' ' || line[66] != ' ') return std::nullopt;
        const std::string_view digest = line.substr(0, 64);
        const char flag = line[65];
        if (!isLowerHexDigest(digest) || (flag != 'x' && flag != '-')) return std::nullopt;
        SignedFile file{std::string(line.substr(67)), std::string(digest), flag == 'x'};
        // A path listed twice makes the whole listing invalid rather than keeping either entry.
        if (!files.emplace(file.path, file).second) return std::nullopt;
    }
    return files;
}

std::optional<std::string> readSignatureFile(const fs::path& file) {
    struct stat status {};
    // lstat refuses a symbolic link or any non-regular file at either signature path before
    // anything is read.
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // The size is checked before reading, so a file over 64 MiB is never loaded and counts as no
    // signature.
    if (static_cast<std::uintmax_t>(status.st_size) > MAX_MANIFEST_BYTES) return std::nullopt;
    try {
        return platform::readFileContents(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<SignedFile> listSignedFiles(const fs::path& installation) {
    // O_NOFOLLOW makes a symbolic link at the installation root itself fail the listing.
    platform::FileDescriptor root(::open(installation.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.isOpen()) throw SignatureListError(".");
    std::vector<SignedFile> files;
    walk(root.get(), "", files);
    // Sorted by the byte order of the path, the same order std::map keeps, so the signed text and
    // the verifier's comparison walk follow one order.
    std::sort(files.begin(), files.end(), [](const SignedFile& a, const SignedFile& b) { return a.path < b.path; });
    return files;
}

std::string signatureManifestText(const std::string& identifier, const std::vector<SignedFile>& files) {
    std::string text = std::string(HEADER) + "\nidentifier " + identifier + "\n";
    for (const SignedFile& file : files) {
        text += file.sha256 + (file.executable ? " x " : " - ") + file.path + "\n";
    }
    return text;
}

std::optional<std::string> signatureFailure(const fs::path& installation, const std::string& publicKeyHex,
                                            const std::string& identifier) {
    const auto manifest = readSignatureFile(installation / MANIFEST_PATH);
    const auto signature = readSignatureFile(installation / SIGNATURE_PATH);
    // A missing, oversized or unreadable manifest or signature file gives the same reason.
    if (!manifest || !signature) return "подпись: подписи нет";
    const auto rawKey = rawKeyFromHex(publicKeyHex);
    // The key is checked only after both files were read, so a bad key is reported only when a
    // signature exists.
    if (!rawKey) return "подпись: ключ проверки не задан";
    // The signature is checked over the raw manifest bytes before they are parsed, so the parser
    // only sees text that verified.
    if (!verifies(*manifest, *signature, *rawKey)) return "подпись: подпись не сходится";
    const auto listed = parseListing(*manifest, identifier);
    if (!listed) return "подпись: чужой идентификатор или повреждённый перечень";

    const std::string changed = "подпись: содержимое не совпадает с подписанным: ";
    std::vector<SignedFile> present;
    try {
        present = listSignedFiles(installation);
    } catch (const SignatureListError& error) {
        // A walk error, such as a symbolic link or a name with a line break, is reported as a
        // change at that path.
        return changed + error.path();
    }
    // Walk both sorted lists and name the first path where they differ.
    auto expected = listed->begin();
    auto actual = present.begin();
    while (expected != listed->end() || actual != present.end()) {
        // Once one list is used up, the next entry of the other is the difference: a signed file
        // now missing, or a present file not signed.
        if (actual == present.end()) return changed + expected->first;
        if (expected == listed->end()) return changed + actual->path;
        // With both lists sorted, the smaller path is the one the other list lacks; for example
        // listed "a" against present "b" names "a".
        if (expected->first < actual->path) return changed + expected->first;
        if (actual->path < expected->first) return changed + actual->path;
        // Same path, but a different digest or executable flag.
        if (!(expected->second == *actual)) return changed + actual->path;
        ++expected;
        ++actual;
    }
    return std::nullopt;
}

void signInstallation(const fs::path& installation, const fs::path& privateKeyPEM, const std::string& identifier) {
    const std::string pem = platform::readFileContents(privateKeyPEM);
    // The PEM text is read from memory; BIO_new_mem_buf takes its length as an int.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    EvpKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Only an Ed25519 private key is accepted; a PEM that does not parse or holds another key type
    // throws, naming the key file.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        throw std::runtime_error("ключ подписи не является закрытым ключом Ed25519: " + privateKeyPEM.string());
    }
    const std::string manifest = signatureManifestText(identifier, listSignedFiles(installation));
    DigestContext context(EVP_MD_CTX_new());
    unsigned char signature[64];
    size_t length = sizeof signature;
    // An Ed25519 signature is 64 bytes; any other length is treated as a failure like an OpenSSL
    // error.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(manifest.data()),
                       manifest.size()) != 1 ||
        length != sizeof signature) {
        throw std::runtime_error("не удалось подписать перечень");
    }
    // The listing was built before this folder is made, and the signature files are left out of
    // every listing, so writing them does not change what was signed.
    fs::create_directories(installation / "signature");
    platform::writeFileAtomically(manifest, installation / MANIFEST_PATH, 0644);
    platform::writeFileAtomically({reinterpret_cast<const char*>(signature), length}, installation / SIGNATURE_PATH,
                                  0644);
}

}  // namespace lorvane
