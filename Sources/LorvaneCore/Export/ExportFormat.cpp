#include "LorvaneCore/Export/ExportFormat.h"

namespace lorvane {

namespace {

struct FormatRow {
    std::string_view raw;
    std::string_view extension;
    std::string_view displayName;
};

// In declaration order of ExportFormat.
constexpr std::array<FormatRow, 8> rows = {{
    {"markdown", "md", "Markdown"},
    {"plainText", "txt", "Текст"},
    {"html", "html", "Веб-страница"},
    {"pdf", "pdf", "PDF"},
    {"docx", "docx", "Документ Word"},
    {"srt", "srt", "Субтитры SRT"},
    {"vtt", "vtt", "Субтитры WebVTT"},
    {"json", "json", "JSON"},
}};

const FormatRow& row(ExportFormat format) { return rows[static_cast<size_t>(format)]; }

}  // namespace

std::string_view rawValue(ExportFormat format) { return row(format).raw; }

std::optional<ExportFormat> exportFormatFromRawValue(std::string_view raw) {
    for (ExportFormat format : allExportFormats)
        if (row(format).raw == raw) return format;
    return std::nullopt;
}

std::string_view fileExtension(ExportFormat format) { return row(format).extension; }
std::string_view displayName(ExportFormat format) { return row(format).displayName; }

}  // namespace lorvane
