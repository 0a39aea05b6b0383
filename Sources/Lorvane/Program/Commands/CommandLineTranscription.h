#pragma once

#include "Lorvane/Program/CommandLineArguments.h"

#include <string>

namespace lorvane {

// "--transcribe <path>": transcribes one file in the console; returns the exit status.
int runCommandLineTranscription(const std::string& path, const Arguments& arguments);

}  // namespace lorvane
