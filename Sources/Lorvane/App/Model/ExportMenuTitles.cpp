/*
 * Builds export menu titles from a format's name in the interface language plus its file
 * extension, with the English names kept in this file.
 */
#include "Lorvane/App/Model/ExportMenuTitles.h"

namespace lorvane {

namespace {

std::string_view englishName(ExportFormat format) {
    switch (format) {
        case ExportFormat::markdown: return "Markdown";
        case ExportFormat::plainText: return "Plain text";
        case ExportFormat::html: return "Web page";
        case ExportFormat::pdf: return "PDF";
        case ExportFormat::docx: return "Word document";
        case ExportFormat::srt: return "SRT subtitles";
        case ExportFormat::vtt: return "WebVTT subtitles";
        case ExportFormat::json: return "JSON";
    }
    // Reached only for a value outside the enumerators; it yields an empty name.
    return {};
}

}  // namespace

std::string menuTitle(ExportFormat format, InterfaceLanguage language) {
    // The Russian names are the ones the export lists show everywhere.
    const std::string name = localizedText(displayName(format), englishName(format), language);
    // For srt in English this is "SRT subtitles" + " (." + the extension + ")". An empty name from
    // englishName would leave just " (.ext)".
    return name + " (." + std::string(fileExtension(format)) + ")";
}

}  // namespace lorvane
