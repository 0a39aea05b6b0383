/*
 * Lists the formats the bot sends documents in, each with its stored raw value, display title and
 * file extension. botFileFormatFromRawValue reverses rawValue by scanning allBotFileFormats, so
 * that array must hold every enumerator.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lorvane {

// The formats the bot sends documents in.
enum class BotFileFormat { markdown, html, pdf };

// A format missing from this array could never be read back from its raw value.
inline constexpr std::array<BotFileFormat, 3> allBotFileFormats = {BotFileFormat::markdown, BotFileFormat::html,
                                                                   BotFileFormat::pdf};

constexpr std::string_view rawValue(BotFileFormat format) {
    switch (format) {
        case BotFileFormat::markdown: return "markdown";
        case BotFileFormat::html: return "html";
        case BotFileFormat::pdf: return "pdf";
    }
    // This is reached only for a value outside the enumerators, for example one cast from an
    // integer, and it falls back to markdown.
    return "markdown";
}

constexpr std::optional<BotFileFormat> botFileFormatFromRawValue(std::string_view raw) {
    for (BotFileFormat format : allBotFileFormats)
        if (rawValue(format) == raw) return format;
    // The match is exact, so "PDF" or an unknown string gives nullopt.
    return std::nullopt;
}

// "Markdown", "HTML", "PDF" in every language.
constexpr std::string_view displayTitle(BotFileFormat format) {
    switch (format) {
        case BotFileFormat::markdown: return "Markdown";
        case BotFileFormat::html: return "HTML";
        case BotFileFormat::pdf: return "PDF";
    }
    // As in rawValue, a value outside the enumerators falls back to the Markdown title.
    return "Markdown";
}

constexpr std::string_view fileExtension(BotFileFormat format) {
    switch (format) {
        case BotFileFormat::markdown: return "md";
        case BotFileFormat::html: return "html";
        case BotFileFormat::pdf: return "pdf";
    }
    // A value outside the enumerators gets the Markdown extension.
    return "md";
}

}  // namespace lorvane
