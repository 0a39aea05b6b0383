#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vokaline {

// Where a download puts each file of its list. A file inside a model bundle
// ("<folder>/<name>.mlmodelc/…") whose bundle is not whole where it belongs is
// written into the hidden sibling ".<name>.partial" instead; once the bundle's
// last listed file is there, the sibling takes the bundle's name. A download
// cut off inside a bundle thus never leaves a half bundle under its name, and
// the next one resumes in the sibling with the files that had arrived. A half
// bundle found under its name (left by an older download) becomes the sibling,
// its files kept. Bundles already whole are completed in place.
class BundleStaging {
public:
    // `relativePaths`: the list's files in download order, relative to `root`.
    BundleStaging(std::filesystem::path root, const std::vector<std::string>& relativePaths);

    // Where file `index` of the list goes.
    const std::filesystem::path& destination(std::size_t index) const { return destinations_[index]; }

    // Call once file `index` stands at its destination (written or found
    // there): after its bundle's last file, the bundle is moved into place.
    // A failed move throws.
    void finished(std::size_t index);

private:
    struct Bundle {
        std::filesystem::path place;    // its name in the download's folder
        std::filesystem::path staging;  // the hidden sibling
        std::size_t lastFile = 0;
    };

    std::vector<std::filesystem::path> destinations_;
    std::vector<std::optional<std::size_t>> stagedBundleOfFile_;  // index into bundles_
    std::vector<Bundle> bundles_;
};

}  // namespace vokaline
