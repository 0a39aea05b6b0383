#pragma once

#include "Lorvane/Program/CommandLineArguments.h"

namespace lorvane {

// "--try-quote <phrase>": whether the summary builder's quote check would keep
// the phrase, and where it finds it. 0 found or found nowhere; 1 the library
// could not be read or is empty; 2 no phrase.
int runQuoteTrial(const Arguments& arguments);

}  // namespace lorvane
