/*
 * Tests SSMLProcessor::process, which replaces recognised phoneme, sub and say-as elements with
 * their spoken text and records each phoneme element as a phonetic override with word index,
 * tokens and raw value. It also tests SSMLTagParser::parse, whose element spans must equal those
 * found by three case-insensitive whole-element regular expressions. Markup without the required
 * attribute, unbalanced or nested pairs and entities stay as written. Overrides and tags come last
 * first.
 */
#include "Vokaline/TTS/SSML/SSMLProcessor.h"
#include "Vokaline/TTS/SSML/SSMLTagParser.h"
#include "Vokaline/TTS/SSML/SayAsInterpreter.h"
#include "Vokaline/TTS/Shared/RegularExpression.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vokaline::SSMLParsedTag;
using vokaline::TtsPhoneticOverride;
using vokaline::SSMLProcessor::process;
using Strings = std::vector<std::string>;

std::vector<std::int64_t> wordIndices(const std::vector<TtsPhoneticOverride>& overrides) {
    std::vector<std::int64_t> indices;
    for (const auto& entry : overrides) indices.push_back(entry.wordIndex);
    return indices;
}

TEST(SSMLProcessor, PhonemeElementGivesItsWordAndTokens) {
    // "Say" is word 0, so "tomato" gets index 1.
    const auto result = process(R"(Say <phoneme alphabet="ipa" ph="t ə m eɪ t oʊ">tomato</phoneme> now)");
    EXPECT_EQ(result.text, "Say tomato now");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const TtsPhoneticOverride& entry = result.phoneticOverrides[0];
    EXPECT_EQ(entry.wordIndex, 1);
    // Tokens split at spaces, so "eɪ" stays one token.
    EXPECT_EQ(entry.tokens, (Strings{"t", "ə", "m", "eɪ", "t", "oʊ"}));
    // scalarTokens holds one entry per Unicode scalar, spaces included: "eɪ" becomes "e" and "ɪ".
    EXPECT_EQ(entry.scalarTokens, (Strings{"t", " ", "ə", " ", "m", " ", "e", "ɪ", " ", "t", " ", "o", "ʊ"}));
    EXPECT_EQ(entry.raw, "t ə m eɪ t oʊ");
    EXPECT_EQ(entry.word, "tomato");
}

TEST(SSMLProcessor, TextWithoutMarkupComesBackUnchanged) {
    // Text with no recognised element comes back byte for byte, including the invalid 0xFF and the
    // undecoded entity. Compare the replacement characters seen when an element is processed.
    for (const std::string text : {"Tom &amp; Jerry say-as 42", "", "a > b", "bad \xff byte"}) {
        const auto result = process(text);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }
}

TEST(SSMLProcessor, MarkupItDoesNotRecogniseStaysAsWritten) {
    for (const std::string text : {
             "<speak>Hello <break/> <prosody rate=\"slow\">there</prosody> <emphasis>now</emphasis></speak>",
             "<phoneme alphabet=\"ipa\">x</phoneme>",     // no ph
             "<phoneme>x</phoneme>",                      // no attributes
             "<phoneme ph=\"x\"/>",                       // self-closing
             "<phoneme ph=x>y</phoneme>",                 // value without quotes
             "<sub alias=\"a\">b</SUBB>",                 // unbalanced
             "a < b &lt; c > d",                          // stray brackets and entities
             "<say-as format=\"dmy\">1/2/2020</say-as>",  // no interpret-as
         }) {
        const auto result = process(text);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(result.phoneticOverrides.empty()) << text;
    }
}

TEST(SSMLProcessor, NamesMatchInAnyCaseAndValuesEndAtEitherQuote) {
    // A value ends at the first quote of either kind, so "it's" gives "it". The first ph wins,
    // "graph" is not taken for ph, and spaces around "=" are allowed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(<PHONEME PH="a b">w</PHONEME>)", "a b"},
        {R"(<phoneme ph='a b'>w</phoneme>)", "a b"},
        {R"(<phoneme ph="a b'>w</phoneme>)", "a b"},
        {R"(<phoneme ph = "it's">w</phoneme>)", "it"},
        {R"(<phoneme ph="first" ph="second">w</phoneme>)", "first"},
        {R"(<phoneme graph="no" ph="yes">w</phoneme>)", "yes"},
    };
    for (const auto& [text, raw] : cases) {
        const auto result = process(text);
        EXPECT_EQ(result.text, "w") << text;
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << text;
        EXPECT_EQ(result.phoneticOverrides[0].raw, raw) << text;
    }
}

TEST(SSMLProcessor, PhonemeValuesTokeniseAtSpacesOnly) {
    // An empty value gives one empty token. Runs of spaces collapse and end spaces are dropped. A
    // tab inside stays part of a token, yet a leading tab and a trailing ideographic space are
    // trimmed.
    const std::vector<std::pair<std::string, Strings>> cases = {
        {"", {""}},
        {"  a  b  ", {"a", "b"}},
        {"a\tb", {"a\tb"}},
        {"\tab\u3000", {"ab"}},
    };
    for (const auto& [ph, tokens] : cases) {
        const auto result = process("<phoneme ph=\"" + ph + "\"> word\t</phoneme>");
        ASSERT_EQ(result.phoneticOverrides.size(), 1u) << ph;
        EXPECT_EQ(result.phoneticOverrides[0].tokens, tokens) << ph;
        EXPECT_EQ(result.phoneticOverrides[0].word, "word");
        // The element's text stays in the output untrimmed, while the override's word is trimmed.
        EXPECT_EQ(result.text, " word\t");
    }
    // An empty value still has one empty token but no scalar tokens.
    EXPECT_TRUE(process(R"(<phoneme ph="">x</phoneme>)").phoneticOverrides[0].scalarTokens.empty());
}

TEST(SSMLProcessor, SubAndSayAsAreReplacedBySpokenText) {
    EXPECT_EQ(process(R"(The <sub alias="World Wide Web Consortium">W3C</sub>.)").text,
              "The World Wide Web Consortium.");
    // An empty alias removes the element without adding a space.
    EXPECT_EQ(process(R"(x<sub alias="">W3C</sub>y)").text, "xy");
    // say-as output equals SayAsInterpreter's result for the untrimmed inner text, with the format
    // passed on when it is given.
    EXPECT_EQ(process(R"(<say-as interpret-as="date" format="dmy"> 1/2/2020 </say-as>)").text,
              vokaline::SayAsInterpreter::interpret(" 1/2/2020 ", "date", std::string("dmy")));
    // Upper-case element and attribute names still match, and a missing format passes nullopt.
    EXPECT_EQ(process(R"(<SAY-AS INTERPRET-AS="cardinal">42</SAY-AS>)").text,
              vokaline::SayAsInterpreter::interpret("42", "cardinal", std::nullopt));
    // Only the inner element of a nested pair is recognised.
    EXPECT_EQ(process(R"(<sub alias="x">a <say-as interpret-as="cardinal">3</say-as></sub>)").text,
              R"(<sub alias="x">a )" + vokaline::SayAsInterpreter::interpret("3", "cardinal") + "</sub>");
}

TEST(SSMLProcessor, WordIndicesCountSpokenWordsBeforeTheElement) {
    const auto el = [](const std::string& word) { return "<phoneme ph=\"x\">" + word + "</phoneme>"; };
    // The index counts spoken words before the element. "pre" joined to A makes one word, giving
    // 0. The emoji counts as a word: 3 with a space after it, 2 when joined to A. "well-known #"
    // is 3 words, U+2019 splits "it’s" while U+02BC does not, the alias adds 3 words and
    // "twenty-one" adds 2.
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
        {el("A"), {0}},
        {"pre" + el("A"), {0}},
        {el("A") + " " + el("B"), {0, 1}},
        {"don't stop 😀 " + el("A"), {3}},
        {"don't stop 😀" + el("A"), {2}},
        {"well-known # " + el("A"), {3}},
        {"it\u2019s " + el("A"), {2}},
        {"it\u02BCs " + el("A"), {1}},
        {R"(<sub alias="World Wide Web">W3C</sub> )" + el("A"), {3}},
        {R"(<say-as interpret-as="cardinal">21</say-as> )" + el("A"), {2}},  // twenty-one
        // Equal indices: the element later in the text comes first.
        {el("A") + el("B"), {0, 0}},
    };
    for (const auto& [text, indices] : cases) EXPECT_EQ(wordIndices(process(text).phoneticOverrides), indices) << text;

    // Adjacent elements both get index 0, with the later element B listed first.
    const auto adjacent = process(el("A") + el("B")).phoneticOverrides;
    EXPECT_EQ(adjacent[0].word, "B");
    EXPECT_EQ(adjacent[1].word, "A");
}

TEST(SSMLProcessor, MalformedBytesReadAsReplacementCharacters) {
    // Once an element is processed, both the 0xFF byte and the lone 0xC3 lead byte become U+FFFD,
    // and the sub becomes "b".
    const auto result = process("\xff <sub alias=\"b\">a</sub> \xc3");
    EXPECT_EQ(result.text, "\uFFFD b \uFFFD");
}

TEST(SSMLProcessor, OpeningsThatNeverCloseLeaveTheTextAsWritten) {
    // Each input is at least a million bytes of openings with no closing tag. It must come back
    // unchanged and with no overrides.
    for (const std::string opening : {"<sub ", "<phoneme ", "<say-as "}) {
        std::string text;
        while (text.size() < 1'000'000) text += opening;
        const auto result = process(text);
        EXPECT_EQ(result.text, text) << opening;
        EXPECT_TRUE(result.phoneticOverrides.empty()) << opening;
    }
}

// The elements the whole-element expressions find, each as the text it spans, last first.
Strings spansOfWholeElementMatches(const std::string& text) {
    using vokaline::RegularExpression;
    // Pairs of match start and whole-match text, so results can be ordered like the parser's
    // output.
    std::vector<std::pair<std::int32_t, std::string>> found;
    // [^>]+ takes the attributes and [^<]* takes content with no tag inside, so only the innermost
    // of a nested pair can match.
    for (const char* pattern : {R"(<phoneme\s+([^>]+)>([^<]*)</phoneme>)", R"(<sub\s+([^>]+)>([^<]*)</sub>)",
                                R"(<say-as\s+([^>]+)>([^<]*)</say-as>)"})
        for (const auto& match : RegularExpression(pattern, RegularExpression::Option::caseInsensitive).matches(text))
            found.emplace_back(match.start, match.groups[0]);
    // Sorting by descending start gives the parser's last-first order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Strings spans;
    for (auto& entry : found) spans.push_back(std::move(entry.second));
    return spans;
}

// The inputs mix many separators after the name (tab, newline, ideographic and no-break space,
// vertical tab, form feed, 0x1F, U+0085, U+2028), the long s, odd closings and stray brackets. The
// parser must report exactly the spans the expressions find, whatever the expressions decide for
// each.
TEST(SSMLTagParser, FindsTheElementsTheWholeElementExpressionsFind) {
    // Every element here holds its required attribute, so each match is a tag.
    for (const std::string text : {
             "<sub\talias='a'>x</sub>",
             "<SUB\nalias='a'>x</Sub>",
             "<sub \t alias='a'>x</sub>",
             "<sub\u3000alias='a'>x</sub>",
             "<sub \u00A0alias='a'>x</sub>",
             "<sub\valias='a'>x</sub>",
             "<sub\falias='a'>x</sub>",
             "<sub\x1F"
             "alias='a'>x</sub>",
             "<sub\u0085alias='a'>x</sub>",
             "<\u017Fub alias='a'>x</\u017Fub>",
             "<say-a\u017F interpret-as='cardinal'>1</SAY-AS>",
             "<phoneme\u2028ph='a'>x</PHONEME>",
             "<sub alias='a'>x</sub >",
             "<sub alias='a'>x</sub",
             "<sub alias='a'>x</subb>",
             "<sub alias='<sub alias=\"b\">'>x</sub>",
             "<sub <sub alias='a'>x</sub>",
             "<sub alias='a'>x<sub alias='b'>y</sub>",
             "<sub alias='a'><sub alias='b'>y</sub></sub>",
             "<<sub alias='a'>x</sub>>",
             "<sub alias='a'\n>line\nbreak</sub><sub alias='a'></sub>",
             "\U0001F600<sub alias='\u00E9'>\u00FC</sub>\U0001F600",
             "<phoneme ph='a'>x</phoneme><sub alias='b'>y</sub><say-as interpret-as='cardinal'>1</say-as>",
         }) {
        Strings spans;
        // start and end are byte offsets into the UTF-8 text, since substr cuts bytes.
        for (const auto& tag : vokaline::SSMLTagParser::parse(text))
            spans.push_back(text.substr(tag.start, tag.end - tag.start));
        EXPECT_EQ(spans, spansOfWholeElementMatches(text)) << text;
    }
}

TEST(SSMLTagParser, ReportsElementsLastFirstWithTheirExactSpans) {
    // The leading four-byte emoji checks that the offsets count bytes, not scalars.
    const std::string text = "😀 <sub alias=\"A\">a</sub> <phoneme ph=\"p\">b</phoneme>";
    const auto tags = vokaline::SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 2u);
    // The phoneme has no alphabet attribute, yet its value carries "ipa".
    EXPECT_EQ(tags[0].type, SSMLParsedTag::TagType(SSMLParsedTag::Phoneme{"ipa", "p", "b"}));
    EXPECT_EQ(text.substr(tags[0].start, tags[0].end - tags[0].start), "<phoneme ph=\"p\">b</phoneme>");
    EXPECT_EQ(tags[1].type, SSMLParsedTag::TagType(SSMLParsedTag::Sub{"A", "a"}));
    EXPECT_EQ(text.substr(tags[1].start, tags[1].end - tags[1].start), "<sub alias=\"A\">a</sub>");
}

}  // namespace
