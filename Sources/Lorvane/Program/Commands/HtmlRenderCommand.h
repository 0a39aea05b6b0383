#pragma once

#include "Lorvane/Program/CommandLineArguments.h"

namespace lorvane {

// "--render-html [path]": writes the HTML page of the newest record with a
// structured summary, by default to "dovuzaro.html" in the program's private
// temporary folder. 0 written; 1 no such record, or rendering or writing failed.
int runHTMLRender(const Arguments& arguments);
int performHTMLRender(const Arguments& arguments);

}  // namespace lorvane
