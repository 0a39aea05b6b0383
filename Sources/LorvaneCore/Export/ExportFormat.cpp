/*
 * Gives the raw value, file extension and display name of each format from one table indexed by
 * the enum's integer value.
 */
#include "LorvaneCore/Export/ExportFormat.h"

namespace lorvane {

namespace {

struct FormatRow {
    std::string_view raw;
    std::string_view extension;
    std::string_view displayName;
};

// In declaration order of ExportFormat.
constexpr std::array<FormatRow, 8> formatRows = {{
    {"markdown", "md", "Markdown"},
    {"plainText", "txt", "Текст"},
    {"html", "html", "Веб-страница"},
    {"pdf", "pdf", "PDF"},
    {"docx", "docx", "Документ Word"},
    {"srt", "srt", "Субтитры SRT"},
    {"vtt", "vtt", "Субтитры WebVTT"},
    {"json", "json", "JSON"},
}};

// The row is found by the enumerator's value, so the row order must match the enum; docx is 4 and
// gives the fifth row.
const FormatRow& formatRow(ExportFormat format) { return formatRows[static_cast<size_t>(format)]; }

}  // namespace

std::string_view rawValue(ExportFormat format) { return formatRow(format).raw; }

// Linear scan over the eight formats with exact, case-sensitive comparison: "markdown" gives
// markdown, "Markdown" gives none.
std::optional<ExportFormat> exportFormatFromRawValue(std::string_view raw) {
    for (ExportFormat format : allExportFormats)
        if (formatRow(format).raw == raw) return format;
    return std::nullopt;
}

std::string_view fileExtension(ExportFormat format) { return formatRow(format).extension; }
std::string_view displayName(ExportFormat format) { return formatRow(format).displayName; }

}  // namespace lorvane
