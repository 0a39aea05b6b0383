/*
 * Decides, for each file of a download list, whether it goes straight under root or into a hidden
 * staging sibling of its bundle, and moves a staged bundle into place once its last listed file
 * has arrived. The constructor assigns all destinations in list order and records each staged
 * bundle's last file index. finished must then be called for each file; the call for a bundle's
 * last file performs the rename.
 */
#include "Vokaline/Hub/Download/Detail/BundleStaging.h"

#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/ModelPresence.h"

#include <map>

namespace vokaline {

namespace {

namespace fs = std::filesystem;

// The bundle a relative path lies in (its first part named like a bundle) and
// the path inside it; none for a path outside every bundle.
std::optional<std::pair<fs::path, fs::path>> splitAtBundle(const fs::path& relative) {
    // Accumulates the path prefix up to and including the bundle component.
    fs::path bundle;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        bundle /= *part;
        // The first component that is a bundle name ends the prefix: "a/B.mlmodelc/weights/w.bin"
        // splits into "a/B.mlmodelc" and "weights/w.bin".
        if (!ModelPresence::isBundleName(part->string())) continue;
        fs::path inside;
        for (++part; part != relative.end(); ++part) inside /= *part;
        // A path naming only the bundle itself, with nothing inside, counts as outside every
        // bundle.
        if (inside.empty()) return std::nullopt;
        return std::make_pair(bundle, inside);
    }
    return std::nullopt;
}

}  // namespace

BundleStaging::BundleStaging(fs::path root, const std::vector<std::string>& relativePaths) {
    std::map<fs::path, std::optional<std::size_t>> bundleIndex;  // bundle path → staged bundle, none when whole
    for (std::size_t index = 0; index < relativePaths.size(); ++index) {
        const fs::path relative(relativePaths[index]);
        const auto split = splitAtBundle(relative);
        if (!split) {
            destinations_.push_back(root / relative);
            stagedBundleOfFile_.emplace_back();
            continue;
        }
        // Only a bundle's first file decides whether it is staged; its later files reuse that
        // decision.
        auto [entry, added] = bundleIndex.try_emplace(split->first);
        if (added) {
            const fs::path place = root / split->first;
            if (!ModelPresence::isPresent(place)) {
                const fs::path staging = place.parent_path() / ("." + place.filename().string() + ".partial");
                std::error_code error;
                // A half bundle left under its name becomes the staging folder only if none exists
                // yet; otherwise the existing staging wins and finished later removes the
                // leftover. symlink_status keeps a symlinked bundle from being renamed.
                if (fs::is_directory(fs::symlink_status(place, error)) &&
                    !fs::exists(fs::symlink_status(staging, error))) {
                    DownloadUtils::logger().info("Resuming incomplete bundle " + place.string());
                    fs::rename(place, staging);
                }
                // Taken before push_back, so it is the new bundle's index.
                entry->second = bundles_.size();
                bundles_.push_back({place, staging, index});
            }
        }
        stagedBundleOfFile_.push_back(entry->second);
        if (entry->second) {
            Bundle& bundle = bundles_[*entry->second];
            // Files come in list order, so this ends as the bundle's highest index.
            bundle.lastFile = index;
            destinations_.push_back(bundle.staging / split->second);
        } else {
            destinations_.push_back(root / relative);
        }
    }
}

void BundleStaging::finished(std::size_t index) {
    const auto staged = stagedBundleOfFile_[index];
    // Only the last file's call renames, so every earlier file of the bundle must already be in
    // staging by then.
    if (!staged || bundles_[*staged].lastFile != index) return;
    const Bundle& bundle = bundles_[*staged];
    std::error_code error;
    if (ModelPresence::isPresent(bundle.place)) {
        // Another download completed it meanwhile.
        fs::remove_all(bundle.staging, error);
        return;
    }
    // Clears any leftover under the name first; the rename has no error_code and throws on
    // failure.
    fs::remove_all(bundle.place, error);
    fs::rename(bundle.staging, bundle.place);
}

}  // namespace vokaline
