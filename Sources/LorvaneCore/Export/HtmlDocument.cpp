/*
 * Wraps an HTML body in a complete page with the fonts and the stylesheet embedded inline, so the
 * exported file needs no other resources.
 */
#include "LorvaneCore/Export/HtmlDocument.h"

#include "LorvaneCore/Export/EmbeddedFonts.h"
#include "LorvaneCore/Export/HtmlEscaping.h"
#include "LorvaneCore/Export/HtmlStylesheet.h"

namespace lorvane::TranscriptExporter {

std::string document(std::string_view title, std::string_view body) {
    const std::string& fonts = EmbeddedFonts::css();
    const std::string_view stylesheet = htmlStylesheet();
    std::string page;
    // The extra 512 bytes cover the fixed markup around the four pieces, so the appends below
    // rarely reallocate.
    page.reserve(fonts.size() + stylesheet.size() + body.size() + title.size() + 512);
    page +=
        "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    // Only the title is escaped here; the body is inserted as it is and must already be HTML.
    appendEscapedHtml(page, title);
    page += "</title>\n<style>\n";
    page += fonts;
    page += '\n';
    page += stylesheet;
    page += "</style>\n</head>\n<body>\n<div class=\"sheet\">\n";
    page += body;
    page += "\n</div>\n</body>\n</html>";
    return page;
}

}  // namespace lorvane::TranscriptExporter
