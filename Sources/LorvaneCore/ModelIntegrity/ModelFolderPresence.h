#pragma once

#include "LorvaneCore/ModelIntegrity/ModelFileDigest.h"

#include <filesystem>

namespace lorvane {

// Whether a model folder holds every file its manifest lists, each a regular
// file (a link counts as missing), so a run may treat it as the cached model
// rather than a first download. Nothing is read or hashed: what is there is
// still verified before it is trusted. A folder left empty or half filled by a
// failed download is no cache.
bool holdsEveryManifestFile(const std::filesystem::path& folder, const ModelManifest& manifest);

}  // namespace lorvane
