#pragma once

#include <cstddef>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

namespace lorvane {

// One line of `input` without its line end (at most `maximumBytes` of it);
// none at end of input before any
// character. With `hidden` and a terminal as input, the terminal does not echo
// the typed characters while the line is read: the earlier settings come back
// on every way out, a SIGINT, SIGQUIT, SIGTERM or SIGHUP included (which then
// ends the process as it would have). A SIGTSTP (Ctrl-Z) gives the terminal
// back as it was and stops the process; once continued, the echo is off again
// and the prompt shows again, and the line is still read. `prompt`, when given,
// is written to standard output once the echo is off, so nothing typed or
// pasted as soon as it shows is echoed or thrown away.
struct InputLine {
    std::optional<std::string> text;  // none at end of input before any character, and when too long
    bool tooLong = false;             // longer than the limit: the rest of the line was read and dropped
};
InputLine readInputLine(std::FILE* input, bool hidden, const std::string& prompt = {},
                        std::size_t maximumBytes = std::numeric_limits<std::size_t>::max());

}  // namespace lorvane
