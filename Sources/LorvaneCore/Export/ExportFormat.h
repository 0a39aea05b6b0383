#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lorvane {

// A document format of the exports. The raw value is what the settings store.
enum class ExportFormat { markdown, plainText, html, pdf, docx, srt, vtt, json };

inline constexpr std::array<ExportFormat, 8> allExportFormats = {
    ExportFormat::markdown, ExportFormat::plainText, ExportFormat::html, ExportFormat::pdf,
    ExportFormat::docx,     ExportFormat::srt,       ExportFormat::vtt,  ExportFormat::json};

std::string_view rawValue(ExportFormat format);
// Exactly one of the eight raw values (case-sensitive); anything else gives none.
std::optional<ExportFormat> exportFormatFromRawValue(std::string_view raw);

// "md", "txt", "html", …: the file name extension without the dot.
std::string_view fileExtension(ExportFormat format);
// The Russian name shown in lists ("Документ Word").
std::string_view displayName(ExportFormat format);

}  // namespace lorvane
