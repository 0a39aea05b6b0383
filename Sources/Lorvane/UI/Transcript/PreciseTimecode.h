#pragma once

#include <string>

namespace lorvane {

// A start time to the tenth of a second: "mm:ss.t" below an hour, "h:mm:ss.t"
// from an hour. The tenth is cut, never rounded up, from the time rounded to
// the microsecond, so 2.3 s reads "00:02.3"; negative, infinite or NaN times
// read as 0, and times are held at 10^12 s.
std::string formatPreciseTimecode(double seconds);

}  // namespace lorvane
