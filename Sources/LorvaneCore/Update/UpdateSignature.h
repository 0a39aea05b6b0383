#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The signature of an installation folder: "signature/manifest" lists every
// regular file below the folder (the two signature files apart) as
// "<sha256 hex> <x|-> <relative path>", sorted bytewise by path, after the
// lines "LVSIG1" and "identifier <id>"; "signature/manifest.sig" holds the raw
// 64-byte Ed25519 signature over the manifest's bytes. One list builder serves
// the signing command and the check.
namespace lorvane {

struct SignedFile {
    std::string path;         // relative, with "/"
    std::string sha256;       // lower-case hex
    bool executable = false;  // the owner-execute bit
    friend bool operator==(const SignedFile&, const SignedFile&) = default;
};

// An item that cannot be listed: neither folder nor regular file, unreadable,
// or with a line break in its path. `path` is relative to the installation.
class SignatureListError : public std::runtime_error {
public:
    explicit SignatureListError(std::string path)
        : std::runtime_error("не удаётся подписать: " + path), path_(std::move(path)) {}
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

std::vector<SignedFile> listSignedFiles(const std::filesystem::path& installation);
std::string signatureManifestText(const std::string& identifier, const std::vector<SignedFile>& files);

// Why the installation's signature does not hold under the raw public key
// (64 hex digits): a "подпись: …" detail; none when it holds.
std::optional<std::string> signatureFailure(const std::filesystem::path& installation, const std::string& publicKeyHex,
                                            const std::string& identifier);

// Writes the two signature files with a PEM Ed25519 private key. Throws
// std::runtime_error (SignatureListError for an item that cannot be signed).
void signInstallation(const std::filesystem::path& installation, const std::filesystem::path& privateKeyPEM,
                      const std::string& identifier);

}  // namespace lorvane
