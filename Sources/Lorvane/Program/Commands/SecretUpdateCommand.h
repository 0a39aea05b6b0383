#pragma once

#include "Lorvane/Program/CommandLineArguments.h"

namespace lorvane {

// "--set-llm-key" / "--set-telegram-token": reads one line from standard input
// (hidden at a terminal, after a prompt) and stores it, trimmed, in the
// secrets file. 0 stored, 1 the file failed to save, 2 an empty value or a
// line longer than 64 KiB (nothing is stored).
int runSecretUpdate(const Arguments& arguments);

}  // namespace lorvane
