/*
 * Tests how vocabulary files are read and how terms and configs encode to JSON. loadVocabularyFile
 * picks JSON when the first byte after spaces, tabs, CR and LF is "{", and the line-based simple
 * format otherwise. JSON faults raise DecodingError naming the failing key path, and unreadable
 * files raise PosixError with the errno. Term text is sanitised, with one warning line per term
 * logged under "CustomVocabulary". The fixture writes files into a temporary folder and records
 * the system log while it lives, so each test can check both the loaded terms and what was logged.
 */
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

using Aliases = std::optional<std::vector<std::string>>;

// Holds only the text and aliases of a term, so expected terms can be written as brace lists and
// compared in one EXPECT_EQ.
struct TermShape {
    std::string text;
    Aliases aliases;
};

std::vector<TermShape> shapes(const CustomVocabularyContext& context) {
    std::vector<TermShape> result;
    for (const auto& term : context.terms) result.push_back({term.text(), term.aliases()});
    return result;
}

// EXPECT_EQ on vectors of TermShape needs this; text and aliases must both match, and nullopt
// differs from an empty list.
bool operator==(const TermShape& a, const TermShape& b) { return a.text == b.text && a.aliases == b.aliases; }

// googletest finds this by argument-dependent lookup to print a failing shape; it shows only the
// text.
void PrintTo(const TermShape& shape, std::ostream* out) { *out << "'" << shape.text << "'"; }

// These are the thresholds a context keeps when the file sets none or sets them to null.
void expectDefaultThresholds(const CustomVocabularyContext& context) {
    EXPECT_EQ(context.alpha, 0.5f);
    EXPECT_EQ(context.minCtcScore, -12.0f);
    EXPECT_EQ(context.minSimilarity, 0.52f);
    EXPECT_EQ(context.minCombinedConfidence, 0.54f);
    EXPECT_EQ(context.minTermLength, 3);
}

class CustomVocabularyFileTest : public ::testing::Test {
protected:
    // Every call with the same name overwrites the previous file.
    fs::path write(const std::string& contents, const std::string& name = "vocabulary.txt") {
        writeFile(folder / name, contents);
        return folder / name;
    }
    // The decoding error's key path, or "loaded".
    std::string decodingFault(const std::string& contents) {
        // Faults at document level, such as malformed JSON or invalid UTF-8, give an empty key
        // path. Any other exception escapes and fails the test.
        try {
            (void)CustomVocabularyContext::loadVocabularyFile(write(contents));
        } catch (const platform::DecodingError& error) {
            return error.keyPath();
        }
        return "loaded";
    }

    TemporaryFolder folder;
    // Records system log messages while the fixture lives; tests read them through log->messages
    // and log->entries.
    platform::ScopedSystemLogRecorder log;
};

TEST_F(CustomVocabularyFileTest, TheFirstNonBlankByteChoosesTheFormat) {
    // Empty and whitespace-only files give no terms and the default thresholds.
    for (const std::string blank : {"", " \t\r\n\r\n  "}) {
        const auto context = CustomVocabularyContext::loadVocabularyFile(write(blank));
        EXPECT_TRUE(context.terms.empty());
        expectDefaultThresholds(context);
    }
    const auto json = CustomVocabularyContext::loadVocabularyFile(
        write(" \r\n\t{\"terms\": [{\"text\": \"Okapi\"}], \"alpha\": 0.25, \"minTermLength\": 2.0}"));
    EXPECT_EQ(shapes(json), (std::vector<TermShape>{{"Okapi", std::nullopt}}));
    EXPECT_EQ(json.terms[0].weight(), std::nullopt);  // not the simple format's 10
    EXPECT_EQ(json.alpha, 0.25f);
    EXPECT_EQ(json.minTermLength, 2);
    EXPECT_EQ(json.minSimilarity, 0.52f);

    // A null threshold keeps its default, as an absent one does.
    const auto empty = CustomVocabularyContext::loadVocabularyFile(
        write(R"({"terms": [], "minCtcScore": -3.5, "minCombinedConfidence": 0.9, "alpha": null})"));
    EXPECT_TRUE(empty.terms.empty());
    EXPECT_EQ(empty.minCtcScore, -3.5f);
    EXPECT_EQ(empty.minCombinedConfidence, 0.9f);
    EXPECT_EQ(empty.alpha, 0.5f);
    EXPECT_EQ(empty.minSimilarity, 0.52f);
    EXPECT_EQ(empty.minTermLength, 3);

    // Malformed JSON fails and is not read again as text.
    EXPECT_EQ(decodingFault("{\"terms\": [{\"text\": \"Okapi\"}"), "");
    // A byte-order mark makes even well-formed JSON a line of simple text.
    const auto marked = CustomVocabularyContext::loadVocabularyFile(write("\xEF\xBB\xBF{\"terms\": []}"));
    // The one term is the whole line, mark included.
    EXPECT_EQ(marked.terms.size(), 1u);
    // So does a form feed, which is not among the skipped blanks.
    EXPECT_EQ(CustomVocabularyContext::loadVocabularyFile(write("\f{\"terms\": []}")).terms.size(), 1u);
}

TEST_F(CustomVocabularyFileTest, JsonDecodingFailsNamingTheKeyAndLogsNothing) {
    // Each pair is a JSON document and the key path its error must name. The cases cover missing
    // or non-array terms, wrong element types, a fractional integer, a weight beyond float's range
    // and a bare string where a term object belongs.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"alpha": 1})", "terms"},
        {R"({"terms": null})", "terms"},
        {R"({"terms": [{"text": "a"}, {"weight": 1}]})", "terms[1].text"},
        {R"({"terms": [{"text": null}]})", "terms[0].text"},
        {R"({"terms": [{"text": 5}]})", "terms[0].text"},
        {R"({"terms": [{"text": "a", "aliases": "x"}]})", "terms[0].aliases"},
        {R"({"terms": [{"text": "a", "aliases": ["x", 1]}]})", "terms[0].aliases[1]"},
        {R"({"terms": [{"text": "a", "tokenIds": [1, 2.5]}]})", "terms[0].tokenIds[1]"},
        {R"({"terms": [{"text": "a", "ctcTokenIds": ["1"]}]})", "terms[0].ctcTokenIds[0]"},
        {R"({"terms": [{"text": "a", "weight": 1e39}]})", "terms[0].weight"},
        {R"({"terms": [{"text": "a", "minSimilarity": true}]})", "terms[0].minSimilarity"},
        {R"({"terms": [], "minTermLength": 2.5})", "minTermLength"},
        {R"({"terms": [], "minCtcScore": "-3"})", "minCtcScore"},
        {R"({"terms": {}})", "terms"},
        {R"({"terms": ["Okapi"]})", "terms[0]"},
    };
    for (const auto& [json, path] : cases) EXPECT_EQ(decodingFault(json), path) << json;
    // Decoding failures throw without logging anything.
    EXPECT_TRUE(log->messages().empty());
}

TEST_F(CustomVocabularyFileTest, JsonTermsAreCleanedWithTheirWarningsLogged) {
    // Unknown keys such as "extra", "aliases2" and "unknown" are ignored. "\n" sanitises to
    // nothing and its term is dropped, which moves Okapi to index 3.
    const std::string json = R"({
        "terms": [
            {"text": "Café", "weight": 2.5, "tokenIds": [7, 8.0], "minSimilarity": 1.7, "extra": {"x": 1}},
            {"text": "Area 9", "minSimilarity": -0.2},
            {"text": "New\tYork", "aliases": ["\t", "\n"], "aliases2": 5},
            {"text": "\n"},
            {"text": "Okapi", "aliases": ["oh\tcopy", "", "okay pee"], "ctcTokenIds": [1, 2],
             "weight": null, "minSimilarity": null},
            {"text": "Zoë"}
        ],
        "minCtcScore": -3, "minSimilarity": null, "unknown": [1, 2]
    })";
    const auto context = CustomVocabularyContext::loadVocabularyFile(write(json));
    // Control characters are removed from text and aliases. Aliases left empty are dropped, and a
    // term with no aliases left has nullopt.
    EXPECT_EQ(shapes(context), (std::vector<TermShape>{{"Café", std::nullopt},
                                                       {"Area 9", std::nullopt},
                                                       {"NewYork", std::nullopt},
                                                       {"Okapi", Aliases({"ohcopy", "okay pee"})},
                                                       {"Zoë", std::nullopt}}));
    // 8.0 is accepted as the integer 8. Per-term minSimilarity is clamped to [0, 1]: 1.7 becomes 1
    // and −0.2 becomes 0.
    EXPECT_EQ(context.terms[0].weight(), 2.5f);
    EXPECT_EQ(context.terms[0].tokenIds(), (std::vector<int64_t>{7, 8}));
    EXPECT_EQ(context.terms[0].minSimilarity(), 1.0f);
    EXPECT_EQ(context.terms[1].minSimilarity(), 0.0f);
    EXPECT_EQ(context.terms[2].textLowercased(), "newyork");
    EXPECT_EQ(context.terms[3].ctcTokenIds(), (std::vector<int64_t>{1, 2}));
    // A null weight stays absent rather than taking a default.
    EXPECT_EQ(context.terms[3].weight(), std::nullopt);
    EXPECT_EQ(context.minCtcScore, -3.0f);
    EXPECT_EQ(context.minSimilarity, 0.52f);

    // Warnings quote the text before sanitising and list each finding in a fixed order. They come
    // only from term text: Okapi's alias with a tab logs nothing.
    EXPECT_EQ(log->messages("CustomVocabulary"),
              (std::vector<std::string>{"Term 'Café': contains diacritics - consider adding ASCII alias",
                                        "Term 'Area 9': contains numbers, contains unusual characters",
                                        "Term 'New\tYork': contains control characters",
                                        "Term '\n': contains control characters",
                                        "Term '\n' is empty after sanitization, skipping",
                                        "Term 'Zoë': contains diacritics - consider adding ASCII alias"}));
    // Every warning is logged at error level.
    for (const auto& entry : log->entries()) EXPECT_EQ(entry.type, platform::SystemLogType::error) << entry.message;
}

TEST_F(CustomVocabularyFileTest, SanitizingWarnsInOrderAndRemovesOnlyWhitespaceOfControlledText) {
    struct Case {
        std::string text;
        std::string kept;
        std::string warnings;
    };
    const std::vector<Case> cases = {
        {"Cafe\u0301", "Cafe\u0301", "contains diacritics - consider adding ASCII alias"},
        {"Ångström 2\u2019s", "Ångström 2\u2019s",
         "contains diacritics - consider adding ASCII alias, contains numbers, contains unusual characters"},
        {"rock'n'roll - live", "rock'n'roll - live", ""},
        {"a\u00a0b\u3000c", "a\u00a0b\u3000c", ""},  // space separators are not unusual
        {"  spaced  ", "  spaced  ", ""},            // never trimmed
        {"zero\u200dwidth\r\nend\u2028x", "zero\u200dwidthendx",
         "contains control characters, contains unusual characters"},  // a format control stays
        {"no\u00a0break\u0007bell", "nobreak\u0007bell", "contains control characters, contains unusual characters"},
        {"\t \t", " ", "contains control characters"},
        {"øre ß", "øre ß", ""},    // no nonspacing mark to fold
        {"한국어", "한국어", ""},  // composed again after folding: no warning
    };
    // The cases are serialised through nlohmann::json, so control characters and non-ASCII text
    // reach the file correctly escaped.
    std::string json = R"({"terms": [)";
    for (size_t i = 0; i < cases.size(); ++i) json += (i ? "," : "") + nlohmann::json({{"text", cases[i].text}}).dump();
    json += "]}";
    const auto context = CustomVocabularyContext::load(write(json, "terms.json"));
    // No case is dropped, not even "\t \t", whose middle space survives.
    ASSERT_EQ(context.terms.size(), cases.size());
    const auto messages = log->messages("CustomVocabulary");
    // message advances only past cases that warn, so warnings must appear in case order, and the
    // final check rules out extra ones.
    size_t message = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(context.terms[i].text(), cases[i].kept) << i;
        if (cases[i].warnings.empty()) continue;
        ASSERT_LT(message, messages.size());
        EXPECT_EQ(messages[message++], "Term '" + cases[i].text + "': " + cases[i].warnings) << i;
    }
    EXPECT_EQ(message, messages.size());
}

TEST_F(CustomVocabularyFileTest, SimpleFormatLines) {
    // Lines end at CRLF, LF, CR, VT, FF, NEL, LS and PS. A line splits at its first colon into a
    // term and comma-separated aliases. Each piece is trimmed of surrounding whitespace, including
    // no-break and ideographic spaces; inner tabs are removed and empty pieces dropped. Blank
    // lines, lines with an empty term and lines whose first non-blank character is # give no term.
    const std::string text =
        "Okapi: oh copy, okay pee\r\n"
        "a:b:c\n"
        "x:\v"
        ": y\f"
        "  # note\r"
        "Block #B\xC2\x85"
        "  New York  :\t Big  Apple ,, , the\tcity \xE2\x80\xA8"
        "\u3000Tab\tbed\u3000\xE2\x80\xA9"
        "\n\n"
        "Ice\u00a0cream: \u00a0\t, \t\n"
        "Zoë: \t";
    const auto context = CustomVocabularyContext::loadVocabularyFile(write(text));
    EXPECT_EQ(shapes(context), (std::vector<TermShape>{{"Okapi", Aliases({"oh copy", "okay pee"})},
                                                       {"a", Aliases({"b:c"})},
                                                       {"x", std::nullopt},
                                                       {"Block #B", std::nullopt},
                                                       {"New York", Aliases({"Big  Apple", "thecity"})},
                                                       {"Tabbed", std::nullopt},
                                                       {"Ice\u00a0cream", std::nullopt},
                                                       {"Zoë", std::nullopt}}));
    for (const auto& term : context.terms) {
        // Every simple-format term gets weight 10 and has no ids or similarity of its own.
        EXPECT_EQ(term.weight(), 10.0f);
        EXPECT_EQ(term.tokenIds(), std::nullopt);
        EXPECT_EQ(term.ctcTokenIds(), std::nullopt);
        EXPECT_EQ(term.minSimilarity(), std::nullopt);
    }
    expectDefaultThresholds(context);
    // Unlike the JSON path, the simple format logs nothing, even for Zoë's diacritic or the
    // removed tabs.
    EXPECT_TRUE(log->entries().empty());
}

TEST_F(CustomVocabularyFileTest, ReadErrorsAndInvalidUTF8AreTyped) {
    // 0 means the load threw no PosixError.
    const auto errnoOf = [&](const fs::path& path) {
        try {
            (void)CustomVocabularyContext::loadVocabularyFile(path);
        } catch (const platform::PosixError& error) {
            return error.code();
        }
        return 0;
    };
    EXPECT_EQ(errnoOf(folder / "missing.txt"), ENOENT);
    EXPECT_EQ(errnoOf(folder.path()), EISDIR);
    // A named pipe with no writer, which is neither a regular file nor a directory.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_NE(errnoOf(folder / "pipe"), 0);  // refused without blocking
    // load and loadFromSimpleFormat report a missing file the same way.
    EXPECT_THROW((void)CustomVocabularyContext::load(folder / "missing.json"), platform::PosixError);
    EXPECT_THROW((void)CustomVocabularyContext::loadFromSimpleFormat(folder / "missing.txt"), platform::PosixError);

    // 0xC3 followed by a byte that is not a continuation byte is invalid UTF-8. Both formats
    // report it as a document-level DecodingError.
    EXPECT_EQ(decodingFault("Okapi\n\xC3\x28 broken\n"), "");
    EXPECT_EQ(decodingFault("{\"terms\": [{\"text\": \"\xC3\x28\"}]}"), "");
}

TEST(CustomVocabularyEncoding, TermsWriteTheirPresentFieldsOnly) {
    const CustomVocabularyTerm bare("Okapi");
    // A term with only text encodes just its text.
    EXPECT_EQ(bare.toJSON(), nlohmann::json({{"text", "Okapi"}}));

    CustomVocabularyConfig config;
    config.terms = {bare, CustomVocabularyTerm("Straße", 0.8f, std::vector<std::string>{"strasse"},
                                               std::vector<int64_t>{1}, std::vector<int64_t>{2, 3}, 0.1f)};
    config.minTermLength = 4;
    config.alpha = 0.3f;
    // Keys come out sorted, and absent optionals are left out: the config's minSimilarity and all
    // of the bare term's optional fields.
    const std::string encoded = platform::json::encodePretty(config.toJSON());
    EXPECT_EQ(encoded, R"({
  "alpha": 0.3,
  "minTermLength": 4,
  "terms": [
    {
      "text": "Okapi"
    },
    {
      "aliases": [
        "strasse"
      ],
      "ctcTokenIds": [
        2,
        3
      ],
      "minSimilarity": 0.1,
      "text": "Straße",
      "tokenIds": [
        1
      ],
      "weight": 0.8
    }
  ]
})");
    // Decoding the encoded text gives back equal terms, and a config value that was never written
    // stays nullopt.
    const auto decoded = CustomVocabularyConfig::fromJSON(platform::parseJson(encoded));
    EXPECT_EQ(decoded.terms, config.terms);
    EXPECT_EQ(decoded.terms[1].textLowercased(), "straße");
    EXPECT_EQ(decoded.alpha, 0.3f);
    EXPECT_EQ(decoded.minTermLength, 4);
    EXPECT_EQ(decoded.minSimilarity, std::nullopt);
}

TEST(CustomVocabularyEncoding, CtcTokenIdsReplaceTheFileIdsAndEmptyEncodingsDrop) {
    // Okapi has file tokenIds and no CTC ids, "silent" has neither, and Zoë already has CTC ids.
    const CustomVocabularyContext context(
        {CustomVocabularyTerm("Okapi", 2.0f, std::vector<std::string>{"oh copy"}, std::vector<int64_t>{9}, std::nullopt,
                              0.7f),
         CustomVocabularyTerm("silent"),
         CustomVocabularyTerm("Zoë", std::nullopt, std::nullopt, std::nullopt, std::vector<int64_t>{5})},
        0.1f, -1.0f, 0.6f, 0.7f, 5);
    // The encoder returns an empty list for "silent" and otherwise the text's byte count followed
    // by 1, so each result can be traced to its term.
    const auto encoded = context.withCtcTokenIds([](const std::string& text) {
        if (text == "silent") return std::vector<int64_t>{};
        return std::vector<int64_t>{static_cast<int64_t>(text.size()), 1};
    });
    // The empty encoding drops "silent".
    ASSERT_EQ(encoded.terms.size(), 2u);
    // Okapi's file tokenIds are cleared and its CTC ids become {5, 1}; its weight, aliases and
    // minSimilarity are kept.
    EXPECT_EQ(encoded.terms[0], CustomVocabularyTerm("Okapi", 2.0f, std::vector<std::string>{"oh copy"}, std::nullopt,
                                                     std::vector<int64_t>{5, 1}, 0.7f));
    // Zoë is four bytes in UTF-8, so its earlier {5} is replaced by {4, 1}.
    EXPECT_EQ(encoded.terms[1].ctcTokenIds(), (std::vector<int64_t>{4, 1}));
    // All five thresholds carry over unchanged.
    EXPECT_EQ(encoded.alpha, 0.1f);
    EXPECT_EQ(encoded.minCtcScore, -1.0f);
    EXPECT_EQ(encoded.minSimilarity, 0.6f);
    EXPECT_EQ(encoded.minCombinedConfidence, 0.7f);
    EXPECT_EQ(encoded.minTermLength, 5);
}

}  // namespace
