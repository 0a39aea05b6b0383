#pragma once

#include <string_view>

namespace lorvane {

// Whether the bot's failure text says Telegram could not be reached, not that
// the token is wrong: it holds "нет связи", "connection", "timed out" or
// "вышло время", compared by full case folding.
bool isNetworkFailure(std::string_view message);

}  // namespace lorvane
