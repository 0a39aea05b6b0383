#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The multipart form body of a document upload, built whole in memory.
namespace lorvane::telegram {

// The largest caption, in characters.
inline constexpr std::size_t captionLimit = 1000;

// Parts in this order: "chat_id"; "caption" when one is given (even empty),
// cut to its first 1,000 characters; "reply_markup" when it is not empty; then
// the file as "document" under its own name. Every line ends in CR LF. The
// file is read after the other parts; its read error is thrown unchanged.
std::string documentUploadBody(const std::string& boundary, std::int64_t chatID,
                               const std::optional<std::string>& caption, const std::optional<std::string>& replyMarkup,
                               const std::filesystem::path& file);

// The media type by the lower-cased extension: Markdown, plain text (.txt,
// .srt, .vtt) and JSON as UTF-8 text, Word documents by their own type,
// anything else as octets.
std::string documentMediaType(const std::filesystem::path& file);

// A file name made safe for the quoted filename of a Content-Disposition
// line: the quotation mark, the backslash and every control character become
// their %XX form; everything else passes as it is.
std::string escapedFormFileName(std::string_view name);

}  // namespace lorvane::telegram
