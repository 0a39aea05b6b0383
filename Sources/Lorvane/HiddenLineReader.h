#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace lorvane {

// One line of `input` without its line end; none at end of input before any
// character. With `hidden` and a terminal as input, the terminal does not echo
// the typed characters while the line is read: the earlier settings come back
// on every way out, a SIGINT, SIGTERM or SIGHUP included (which then ends the
// process as it would have). `prompt`, when given, is written to standard
// output once the echo is off, so nothing typed or pasted as soon as it shows
// is echoed or thrown away.
std::optional<std::string> readInputLine(std::FILE* input, bool hidden, const std::string& prompt = {});

}  // namespace lorvane
