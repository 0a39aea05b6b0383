/*
 * Checks the fixed pieces every HTML export is assembled from: the escaping function, the page
 * skeleton that wraps a body, the embedded font-face rules and the stylesheet. document() places
 * EmbeddedFonts::css() and then htmlStylesheet() inside one style element. These tests pin each
 * part on its own, exactly or by ordered substrings, so a change in one part shows up in its own
 * test. The local helpers are a prefix check, a suffix check and an ordered search.
 */
#include "LorvaneCore/Export/EmbeddedFonts.h"
#include "LorvaneCore/Export/HtmlDocument.h"
#include "LorvaneCore/Export/HtmlEscaping.h"
#include "LorvaneCore/Export/HtmlStylesheet.h"
#include "Platform/Base64.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace lorvane;

namespace {

// rfind from position 0 can only match at the very start, so this is a prefix test that never
// scans the rest of the text.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, std::string_view suffix) {
    // The size check comes first so a suffix longer than the text never gives compare an
    // out-of-range start.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every needle must occur, each after the previous one.
void expectInOrder(std::string_view text, const std::vector<std::string>& needles) {
    std::size_t position = 0;
    for (const std::string& needle : needles) {
        const std::size_t found = text.find(needle, position);
        // An ASSERT in a void helper returns from the helper at the first missing needle. The
        // calling test keeps running, but it is already marked failed.
        ASSERT_NE(found, std::string_view::npos) << "missing or out of order: " << needle;
        // The search resumes after the end of the match. Each needle must therefore appear in full
        // after the previous one, and one occurrence cannot satisfy two equal needles.
        position = found + needle.size();
    }
}

}  // namespace

TEST(HtmlEscaping, EscapesAmpersandFirstAndLeavesTheApostrophe) {
    EXPECT_EQ(escapeHtml("Q&A <notes>"), "Q&amp;A &lt;notes&gt;");
    // Ampersands are escaped before the other characters, so an existing entity such as &lt; comes
    // out as &amp;lt; rather than passing through. Double quotes become &quot;, the apostrophe is
    // left as it is, and non-ASCII text is untouched.
    EXPECT_EQ(escapeHtml("say \"hi\" & it's &lt;"), "say &quot;hi&quot; &amp; it's &amp;lt;");
    EXPECT_EQ(escapeHtml("Привет"), "Привет");
}

TEST(HtmlDocument, WrapsTheBodyInTheExactSkeleton) {
    // The skeleton fixes lang to ru and escapes the title. The body goes unchanged inside the
    // sheet div, with a line feed on each side.
    const std::string page = TranscriptExporter::document("Q&A <notes>", "<p>body</p>");
    const std::string expectedHead =
        "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Q&amp;A &lt;notes&gt;</title>\n<style>\n";
    EXPECT_TRUE(startsWith(page, expectedHead));
    const std::string expected =
        expectedHead + EmbeddedFonts::css() + "\n" + std::string(htmlStylesheet()) +
        "</style>\n</head>\n<body>\n<div class=\"sheet\">\n<p>body</p>\n</div>\n</body>\n</html>";
    EXPECT_EQ(page, expected);
    EXPECT_TRUE(endsWith(page, "</html>"));
}

TEST(EmbeddedFonts, HasEightRulesInOrderWithWoff2PayloadsAndIsBuiltOnce) {
    const std::string& css = EmbeddedFonts::css();
    // css() returns a reference to the same string on every call, which shows it is built once and
    // kept rather than rebuilt per export.
    EXPECT_EQ(&css, &EmbeddedFonts::css());
    const std::string cyrillic = "U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116";
    const std::string latin =
        "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, "
        "U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD";
    // Each family, style and weight appears twice, with the Cyrillic range first and the Latin
    // second, in this fixed order.
    const struct {
        const char* family;
        const char* style;
        const char* weight;
        const std::string& range;
    } expected[] = {{"JetBrains Mono", "normal", "400", cyrillic}, {"JetBrains Mono", "normal", "400", latin},
                    {"Spectral", "italic", "400", cyrillic},       {"Spectral", "italic", "400", latin},
                    {"Spectral", "normal", "400", cyrillic},       {"Spectral", "normal", "400", latin},
                    {"Spectral", "normal", "500", cyrillic},       {"Spectral", "normal", "500", latin}};

    std::vector<std::string> lines;
    std::size_t start = 0;
    // The split cuts at every line feed and keeps the piece after the last one. A trailing line
    // feed would therefore add a ninth, empty line, so the count of eight also rules that out.
    for (std::size_t end; (end = css.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(css.substr(start, end - start));
    lines.push_back(css.substr(start));
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        const std::string prefix = std::string("@font-face{font-family:'") + expected[index].family +
                                   "';font-style:" + expected[index].style + ";font-weight:" + expected[index].weight +
                                   ";font-display:swap;src:url(data:font/woff2;base64,";
        const std::string suffix = ") format('woff2');unicode-range:" + expected[index].range + "}";
        ASSERT_TRUE(startsWith(line, prefix)) << index;
        ASSERT_TRUE(endsWith(line, suffix)) << index;
        // The payload is whatever lies between the fixed prefix and the fixed suffix.
        const std::string payload = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
        const auto font = platform::base64::decode(payload);
        ASSERT_TRUE(font.has_value()) << index;
        ASSERT_GT(font->size(), 1000u) << index;
        // A decoded payload must be over 1000 bytes and open with the WOFF2 signature wOF2, so a
        // placeholder or a cut-off file fails here.
        EXPECT_EQ(std::string(font->begin(), font->begin() + 4), "wOF2") << index;
    }
    // The fonts are inlined, so the CSS must not point at an external font service.
    EXPECT_EQ(css.find("googleapis"), std::string::npos);
}

TEST(HtmlStylesheet, CarriesThePaletteTheRulesAndTheNarrowAndPrintRulesInOrder) {
    const std::string_view css = htmlStylesheet();
    ASSERT_TRUE(startsWith(std::string(css), "/*"));
    // The palette's custom properties must be present with these exact values, in this order.
    expectInOrder(css, {"--paper:#fffaf3", "--desk:#e9dcc8", "--card2:#f8f1e5", "--fg:#241a14", "--fg2:#4a382c",
                        "--fg3:#7a6656", "--sep:rgba(36,26,20,.16)", "--accent:#8f4f1f",
                        "--accent-soft:rgba(143,79,31,.07)", "--serif:Spectral, Georgia, 'Times New Roman', serif",
                        "--sans:'Golos Text', -apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif",
                        "--mono:'JetBrains Mono', ui-monospace, 'SF Mono', Menlo, monospace"});
    // Each selector needle starts with a line feed, so every rule must begin its own line and
    // appear in this order.
    expectInOrder(css, {"\n*{box-sizing:border-box}",
                        "\nbody{",
                        "\n.sheet{width:210mm;",
                        "\nh1,h2,h3{",
                        "\np{",
                        "\nul{",
                        "\nli{",
                        "\nli::marker{",
                        "\nstrong,b{",
                        "\n.mono{",
                        "\n.eyebrow{",
                        "\n.head{",
                        "\n.head .eyebrow{",
                        "\n.head h1{",
                        "\n.head-sub{",
                        "\n.meta{",
                        "\n.meta>div{",
                        "\n.meta-val{",
                        "\n.meta-lbl{",
                        "\n.people{",
                        "\n.people b{",
                        "\n.lead{",
                        "\n.lead .eyebrow{",
                        "\n.lead p{",
                        "\n.tags{",
                        "\n.tag{",
                        "\n.section{",
                        "\n.section-head{",
                        "\n.section-head h2{",
                        "\n.section-head .at{",
                        "\n.section-body{",
                        "\n.decisions{",
                        "\n.decisions th{",
                        "\n.decisions td{",
                        "\n.decisions .who{",
                        "\n.decisions .when{",
                        "\n.box{",
                        "\n.box.caution{",
                        "\n.box h4{",
                        "\n.box p{",
                        "\n.quote{",
                        "\n.quote-author{",
                        "\n.tasks{",
                        "\n.tasks-group{",
                        "\n.task{",
                        "\n.task .mark{",
                        "\n.task b{",
                        "\n.task span{",
                        "\n.speech{",
                        "\n.tc{",
                        "\n.note,.doc-footer{"});
    // The narrow-screen media query comes before the print one, and the listed declarations must
    // follow in this order.
    expectInOrder(css,
                  {"@media (max-width:780px){", "body{padding:0;background:var(--paper)}", "padding:26px 26px 44px",
                   "flex:1 1 50%", "@media print{", "@page{size:A4 portrait;margin:18mm 20mm}",
                   "-webkit-print-color-adjust:exact;print-color-adjust:exact", ".meta{flex-wrap:nowrap}",
                   "break-inside:avoid", "break-after:avoid"});
    // The stylesheet holds no rule for the page-break or ico classes, even though both appear in
    // exported pages.
    EXPECT_EQ(css.find(".page-break"), std::string_view::npos);
    EXPECT_EQ(css.find(".ico"), std::string_view::npos);
    // The stylesheet ends with a closing brace and a line feed, and the skeleton follows it
    // directly with </style>.
    EXPECT_TRUE(endsWith(std::string(css), "}\n"));
}
