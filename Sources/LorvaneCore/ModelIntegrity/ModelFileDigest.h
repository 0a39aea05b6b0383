#pragma once

#include <string>
#include <vector>

namespace lorvane {

// One expected file of a model folder: its path below the folder ("/"
// separated) and its SHA-256 digest as 64 hexadecimal digits.
struct ModelFileDigest {
    std::string relativePath;
    std::string sha256;

    friend bool operator==(const ModelFileDigest&, const ModelFileDigest&) = default;
};

// What a model folder must hold: the expected files, in the order they are
// checked, and the folders that may hold nothing but expected files.
struct ModelManifest {
    std::vector<ModelFileDigest> expectedFiles;
    std::vector<std::string> strictDirectories;
};

}  // namespace lorvane
