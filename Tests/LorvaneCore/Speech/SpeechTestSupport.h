/*
 * Builds the inputs the speech tests share: the path of the scripted v3 recognizer repository,
 * SHA-256 manifests of a folder computed with OpenSSL rather than by the code under test, a
 * Verifier that checks a folder against such rows through ModelIntegrity::verifyFiles, 32-bit
 * float WAV files, and matchers over captured log lines. manifestOf produces rows in exactly the
 * form verifierFor takes.
 */
#pragma once

#include "LorvaneCore/ModelIntegrity/ModelFileDigest.h"
#include "LorvaneCore/ModelIntegrity/ModelIntegrity.h"
#include "LorvaneCore/Speech/ParakeetEngine.h"
#include "Support/Eventually.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/AsrModelVersion.h"
#include "TestPaths.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <openssl/sha.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Shared by the engine, host and trimming tests: the scripted recognizer model
// set, manifests over it, and small WAV writers.
namespace lorvane::testing {

// Resolves to VOKALINE_SCRIPTED_TDT_DIR/Repositories/ followed by the case name of model version
// v3.
inline std::filesystem::path scriptedV3Repository() {
    return std::filesystem::path(VOKALINE_SCRIPTED_TDT_DIR) / "Repositories" /
           vokaline::caseName(vokaline::AsrModelVersion::v3);
}

// Hashes the whole file in one OpenSSL call and spells the 32-byte digest as 64 lowercase hex
// characters, high nibble first: byte 0xA7 becomes "a7".
inline std::string sha256Of(const std::filesystem::path& file) {
    const std::string bytes = readFile(file);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text.push_back(hex[byte >> 4]);
        text.push_back(hex[byte & 15]);
    }
    return text;
}

// One row per file of a folder (but those below the skipped top-level
// entries), digests computed independently of the code under test.
inline std::vector<ModelFileDigest> manifestOf(const std::filesystem::path& folder,
                                               const std::vector<std::string>& skipped = {}) {
    std::vector<ModelFileDigest> rows;
    // generic_string() gives '/' separators on every platform, so the skip test and the stored
    // paths look the same everywhere.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string relative = std::filesystem::relative(entry.path(), folder).generic_string();
        // Appending "/" means skipped name "cache" drops "cache/a.bin" but keeps "cache.bin".
        // Directories never become rows, since only regular files are pushed.
        const bool skip = std::any_of(skipped.begin(), skipped.end(),
                                      [&](const std::string& top) { return relative.starts_with(top + "/"); });
        if (entry.is_regular_file() && !skip) rows.push_back({relative, sha256Of(entry.path())});
    }
    // Sorting by path makes the row order independent of directory iteration order.
    std::sort(rows.begin(), rows.end(),
              [](const ModelFileDigest& a, const ModelFileDigest& b) { return a.relativePath < b.relativePath; });
    return rows;
}

inline ParakeetEngine::Verifier verifierFor(std::vector<ModelFileDigest> rows) {
    // The rows are moved into the closure, so the Verifier owns its own copy.
    return [rows = std::move(rows)](const std::filesystem::path& folder, const ModelIntegrity::Progress& onProgress) {
        ModelIntegrity::verifyFiles(folder, rows, {}, onProgress);
    };
}

inline void appendLittleEndian(std::string& bytes, uint32_t value, int size) {
    // Writes the low size bytes, least significant first: value 36 with size 4 gives 24 00 00 00.
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A mono 32-bit float WAV: values outside ±1 are kept, as the scripted models need.
inline void writeFloatWav(const std::filesystem::path& path, const std::vector<float>& samples, int rate = 16000) {
    // For 16000 samples: 64000 data bytes and a RIFF size of 64036. The 36 counts "WAVE", the fmt
    // chunk header and its 16-byte body, and the data chunk header.
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 4);
    std::string bytes = "RIFF";
    appendLittleEndian(bytes, dataBytes + 36, 4);
    bytes += "WAVEfmt ";
    appendLittleEndian(bytes, 16, 4);
    // Format tag 3 is IEEE float and the channel count is 1. The byte rate is rate*4 and the block
    // align 4, since each mono frame is one 4-byte float.
    appendLittleEndian(bytes, 3, 2);
    appendLittleEndian(bytes, 1, 2);
    appendLittleEndian(bytes, static_cast<uint32_t>(rate), 4);
    appendLittleEndian(bytes, static_cast<uint32_t>(rate * 4), 4);
    appendLittleEndian(bytes, 4, 2);
    appendLittleEndian(bytes, 32, 2);
    bytes += "data";
    appendLittleEndian(bytes, dataBytes, 4);
    bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
    writeFile(path, bytes);
}

// Whether any line matches the regular expression whole, or starts with the text.
inline bool anyLineMatches(const std::vector<std::string>& lines, const std::string& pattern) {
    // regex_match needs the pattern to cover the whole line, so a pattern meant for a fragment has
    // to be padded with .* on each side.
    const std::regex expression(pattern);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return std::regex_match(line, expression); });
}
inline bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    // A plain prefix comparison, so characters such as parentheses in prefix need no escaping.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); });
}

}  // namespace lorvane::testing
