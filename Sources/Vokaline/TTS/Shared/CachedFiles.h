#pragma once

#include "Vokaline/Shared/ModelPresence.h"

// The presence tests of the speech-synthesis caches are the package's one
// rule: a model bundle counts when it holds its program, anything else when
// something exists at its path. Present files are never checked further or
// replaced.
namespace vokaline {
namespace CachedFiles = ModelPresence;
}  // namespace vokaline
