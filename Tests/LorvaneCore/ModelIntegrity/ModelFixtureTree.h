#pragma once

#include "LorvaneCore/ModelIntegrity/ModelIntegrity.h"
#include "Support/TestEnvironment.h"

#include <cstdio>
#include <filesystem>
#include <openssl/sha.h>
#include <string>
#include <vector>

namespace lorvane::testing {

// SHA-256 by OpenSSL's one-shot call, independent of the code under test.
inline std::string independentSha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// A small model folder laid out like the real one: the 21 paths of the
// compiled-in manifest with contents of our own (one weight file a few MiB
// long and not a multiple of 1 MiB), and a manifest of their digests.
struct ModelFixtureTree {
    static constexpr const char* largeFile = "Encoder.mlmodelc/weights/weight.bin";
    static constexpr std::size_t largeFileBytes = (3u << 20) + 12'345;

    static std::string contentsFor(const std::string& relativePath) {
        if (relativePath != largeFile) return "contents of " + relativePath + "\n";
        std::string bytes(largeFileBytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
        return bytes;
    }

    // Writes the files below `root` and returns their manifest (paths in the real order).
    static ModelManifest write(const std::filesystem::path& root) {
        ModelManifest manifest;
        for (const auto& row : ModelIntegrity::parakeetV3Manifest().expectedFiles) {
            const std::string contents = contentsFor(row.relativePath);
            writeFile(root / row.relativePath, contents);
            manifest.expectedFiles.push_back({row.relativePath, independentSha256(contents)});
        }
        manifest.strictDirectories = ModelIntegrity::parakeetV3Manifest().strictDirectories;
        return manifest;
    }
};

}  // namespace lorvane::testing
