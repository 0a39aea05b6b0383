#pragma once

#include "Support/TestEnvironment.h"

#include <filesystem>
#include <string>
#include <vector>

// Model bundles in the layout the model hub publishes: compiled for another
// platform's model runtime. The bytes are made up here; what counts is the
// layout: a "coremldata.bin" whose header is that runtime's and not ours, its
// program "model.mil" with the weights in "weights/weight.bin", a
// "metadata.json" of its own, and no graph of ours.
namespace lorvane::testing {

inline void writeForeignBundle(const std::filesystem::path& bundle) {
    std::filesystem::remove_all(bundle);
    writeFile(bundle / "coremldata.bin", std::string("\x02\x00\x00\x00", 4) + "another runtime's compiled data");
    writeFile(bundle / "model.mil", "a program for another platform's model runtime\n");
    writeFile(bundle / "weights" / "weight.bin", std::string(64, '\x3c'));
    writeFile(bundle / "metadata.json", R"([{"shortDescription": "compiled for another runtime"}])");
}

// Copies `source` (a repository folder, or one bundle) to `target` with every
// ".mlmodelc" folder in it, `source` itself included, replaced by a foreign
// bundle of the same name; the files beside the bundles stay as they are.
inline void copyWithForeignBundles(const std::filesystem::path& source, const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    fs::create_directories(target.parent_path());
    fs::copy(source, target, fs::copy_options::recursive);
    std::vector<fs::path> bundles;
    if (target.extension() == ".mlmodelc") bundles.push_back(target);
    for (auto entry = fs::recursive_directory_iterator(target); entry != fs::recursive_directory_iterator(); ++entry)
        if (entry->is_directory() && entry->path().extension() == ".mlmodelc") {
            bundles.push_back(entry->path());
            entry.disable_recursion_pending();
        }
    for (const fs::path& bundle : bundles) writeForeignBundle(bundle);
}

}  // namespace lorvane::testing
