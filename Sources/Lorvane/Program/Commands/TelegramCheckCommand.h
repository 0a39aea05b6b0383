#pragma once

#include "Lorvane/Program/CommandLineArguments.h"
#include "Lorvane/Program/ConsoleStreams.h"

#include <string>

namespace lorvane {

// "--telegram-check <token>": whether the token reaches the public Bot API
// (no proxy, no stored settings). 0 the bot answered; 1 any failure; 2 no token.
int runTelegramCheck(const Arguments& arguments);

// The check itself against a Bot API at `baseURL`; both lines go to `output`.
int checkTelegramToken(const std::string& token, const std::string& baseURL, std::FILE* output = stdout);

}  // namespace lorvane
