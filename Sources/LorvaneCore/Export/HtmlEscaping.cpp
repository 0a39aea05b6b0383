/*
 * Escapes text for HTML content and attribute values byte by byte; UTF-8 multibyte sequences pass
 * through unchanged because none of their bytes equals one of the four ASCII characters.
 */
#include "LorvaneCore/Export/HtmlEscaping.h"

namespace lorvane {

void appendEscapedHtml(std::string& output, std::string_view text) {
    for (char character : text) {
        switch (character) {
            case '&': output += "&amp;"; break;
            case '<': output += "&lt;"; break;
            case '>': output += "&gt;"; break;
            case '"': output += "&quot;"; break;
            default: output += character; break;
        }
    }
}

std::string escapeHtml(std::string_view text) {
    std::string output;
    output.reserve(text.size());
    appendEscapedHtml(output, text);
    return output;
}

}  // namespace lorvane
