#pragma once

#include "LorvaneCore/Update/UpdateInstallerError.h"
#include "Platform/Files/PosixError.h"

namespace lorvane {

// A disk failure while staging an update: `extractionFailed` with the
// system's description of the current errno.
inline UpdateInstallerError stagingFailure() {
    return UpdateInstallerError::extractionFailed(platform::currentPosixError().what());
}

}  // namespace lorvane
