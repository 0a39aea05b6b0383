#pragma once

#include "LorvaneCore/Glossary/GlossaryTerm.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lorvane {

// One term per line: each line trimmed of spaces, tabs and a CR (files saved
// with CRLF line ends), blank lines and lines starting with "#" skipped. Every
// term gets a new id, no aliases and is enabled.
std::vector<GlossaryTerm> glossaryTermsFromLines(std::string_view text);

// The terms of a glossary file, or none when it cannot be read as UTF-8 text
// (missing, a folder, a pipe, unreadable, or other bytes).
std::optional<std::vector<GlossaryTerm>> readConsoleGlossaryFile(const std::filesystem::path& file);

}  // namespace lorvane
