#pragma once

namespace lorvane {

// "--try-name": the file name the document naming gives every record, and
// from which source. 0 shown (an empty library too); 1 the library could not be read.
int runNameTrial();
int performNameTrial();

}  // namespace lorvane
