#pragma once

#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "Platform/Files/PosixError.h"
#include "Platform/LocalizedDescription.h"

namespace lorvane {

// A disk failure while staging an update: `extractionFailed` with the
// system's description of the current errno.
inline UpdateInstallerError stagingFailure() {
    return UpdateInstallerError::extractionFailed(platform::localizedDescription(platform::currentPosixError()));
}

}  // namespace lorvane
