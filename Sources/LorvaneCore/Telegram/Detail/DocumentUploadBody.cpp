/*
 * Builds a multipart/form-data body as a single string: each text field becomes its own part, then
 * the file part follows with its escaped name and a media type chosen by extension, then the
 * closing delimiter. The boundary is used as given, so it must not occur in any field value or in
 * the file's bytes.
 */
#include "LorvaneCore/Telegram/Detail/DocumentUploadBody.h"

#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Files/FileContents.h"

#include <cstdio>

namespace lorvane::telegram {

namespace {

constexpr const char* lineEnd = "\r\n";

// Writes "--boundary", the Content-Disposition line, a blank line and then the value, each ending
// in CR LF. The value is written as it is, without escaping.
void appendField(std::string& body, const std::string& boundary, const char* name, const std::string& value) {
    body += "--" + boundary + lineEnd;
    body += std::string("Content-Disposition: form-data; name=\"") + name + "\"" + lineEnd + lineEnd;
    body += value + lineEnd;
}

}  // namespace

std::string documentUploadBody(const std::string& boundary, std::int64_t chatID,
                               const std::optional<std::string>& caption, const std::optional<std::string>& replyMarkup,
                               const std::filesystem::path& file) {
    std::string body;
    appendField(body, boundary, "chat_id", std::to_string(chatID));
    // The caption is cut to captionLimit characters, and an empty caption is still sent as a part.
    if (caption) appendField(body, boundary, "caption", characterPrefix(*caption, captionLimit));
    // An empty reply markup counts as absent, unlike an empty caption.
    if (replyMarkup && !replyMarkup->empty()) appendField(body, boundary, "reply_markup", *replyMarkup);
    // A read failure propagates from here and no body is returned.
    std::string contents = platform::readFileContents(file);
    body += "--" + boundary + lineEnd;
    body += "Content-Disposition: form-data; name=\"document\"; filename=\"" +
            escapedFormFileName(file.filename().string()) + "\"" + lineEnd;
    body += "Content-Type: " + documentMediaType(file) + lineEnd + lineEnd;
    body += contents;
    // The CR LF ends the file bytes, and the trailing "--" marks the closing boundary.
    body += std::string(lineEnd) + "--" + boundary + "--" + lineEnd;
    return body;
}

std::string documentMediaType(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // Drops the leading dot, so "Report.MD" gives ".MD", then "MD", then "md" after lower-casing,
    // which maps to text/markdown.
    if (!extension.empty()) extension.erase(0, 1);
    extension = lowercasedLocaleIndependent(extension);
    if (extension == "md") return "text/markdown; charset=utf-8";
    if (extension == "txt" || extension == "srt" || extension == "vtt") return "text/plain; charset=utf-8";
    if (extension == "json") return "application/json; charset=utf-8";
    if (extension == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    return "application/octet-stream";
}

std::string escapedFormFileName(std::string_view name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        // A name such as a"b becomes a%22b and a newline becomes %0A. Bytes of 0x80 and above pass
        // unchanged, so UTF-8 names stay intact.
        if (byte == '"' || byte == '\\' || byte < 0x20 || byte == 0x7F) {
            char code[4];
            // The four-byte buffer holds "%", two hex digits and the terminator.
            std::snprintf(code, sizeof code, "%%%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace lorvane::telegram
