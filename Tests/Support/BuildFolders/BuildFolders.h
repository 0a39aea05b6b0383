#pragma once

namespace lorvane::testing {

// The build folder this program was built in (the nearest folder above the
// running executable that holds CMakeCache.txt) and the source tree it was
// configured from, found when first asked. The "TestPaths.h" headers name
// their paths through these, so no compiled unit holds a path of one clone.
// Either ends the process with a message when the layout is not a build's.
const char* buildFolderPath(const char* relative);
const char* sourceFolderPath(const char* relative);

}  // namespace lorvane::testing
