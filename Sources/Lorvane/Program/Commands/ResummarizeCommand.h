#pragma once

#include "Lorvane/Program/CommandLineArguments.h"

namespace lorvane {

// "--resummarize [name part] [--template id]": builds one record's structured
// summary again with the configured language model and stores it, keeping the
// speaker names given before. 0 rebuilt and stored; 1 no matching record, no
// language model, or the build or the store failed.
int runResummarize(const Arguments& arguments);
int performResummarize(const Arguments& arguments);

}  // namespace lorvane
