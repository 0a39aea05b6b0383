#pragma once

#include "LorvaneCore/Export/ExportFormat.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <array>
#include <string>

namespace lorvane {

// The formats the export menus offer, in their order.
inline constexpr std::array<ExportFormat, 3> menuExportFormats = {ExportFormat::markdown, ExportFormat::html,
                                                                  ExportFormat::pdf};

// The format's name in the interface language and its extension:
// "Субтитры SRT (.srt)" / "SRT subtitles (.srt)".
std::string menuTitle(ExportFormat format, InterfaceLanguage language);

}  // namespace lorvane
