#pragma once

namespace lorvane {

// "--check-library": one line of facts per record and a warning for spans
// whose word range leaves the record's words. 0 reported (an empty library
// too); 1 the library could not be read.
int runLibraryCheck();
int performLibraryCheck();

}  // namespace lorvane
