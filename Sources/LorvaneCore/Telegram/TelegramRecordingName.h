#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "Platform/Date.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lorvane {

// Gives a recording fetched from a chat a name a person reads: "Голосовое от
// <user>, <day month hour-minute>.<extension>" ("Голосовое <date>…" without a
// user; English "Voice message from …"), with "/" and ":" made "-". The file is
// moved beside itself under that name unless a file of that name is already
// there or the move fails; either way the path the file now has is returned.
std::filesystem::path renamedForHuman(const std::filesystem::path& file, const std::optional<std::string>& userName,
                                      InterfaceLanguage language, platform::Date now);

}  // namespace lorvane
