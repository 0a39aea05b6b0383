/*
 * Tests for the BPE tokenizer: each one writes a tokenizer.json into a temporary folder and loads
 * it. The cases cover the order in which loading reports faults, how merge rules and added tokens
 * are read, and how encoding normalises, splits, runs merge passes and looks ids up. `description`
 * builds the JSON root from pieces, merges and optional added tokens. The fixture's `loaded` and
 * `failureOf` write that root, or raw text, over the same single file, so each call replaces the
 * description used by the call before it.
 */
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/DecodingError.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using nlohmann::json;
using Ids = std::vector<int64_t>;

namespace {

// The word-boundary piece. In the encoding test it has id 1, and `encode` emits it for a space
// and, when the marker flag is set, once at the front.
const std::string mark = "\u2581";

// A description of the pieces (ids by position) with these merges.
json description(const std::vector<std::string>& pieces, const std::vector<std::string>& merges,
                 std::optional<json> addedTokens = std::nullopt) {
    json vocab = json::object();
    // A piece's id is its position in the list. If a piece appears twice, the second assignment
    // overwrites the first, so it keeps the later position.
    for (size_t id = 0; id < pieces.size(); ++id) vocab[pieces[id]] = id;
    json root = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
    // `added_tokens` is left out entirely unless given, so the loader sees both the case where the
    // key is absent and the case where it is malformed.
    if (addedTokens) root["added_tokens"] = *addedTokens;
    return root;
}

class BpeTokenizerTest : public ::testing::Test {
protected:
    // Writes over the one tokenizer.json in the fixture's folder and loads from the folder path,
    // not from the file path.
    BpeTokenizer loaded(const json& root) {
        writeFile(folder / "tokenizer.json", root.dump());
        return BpeTokenizer::load(folder.path());
    }
    // The message of the error a description gives.
    std::string failureOf(const std::string& text) {
        writeFile(folder / "tokenizer.json", text);
        // Only `BpeTokenizer::Error` is caught here. Any other exception, such as a decoding error
        // from truncated JSON, escapes and fails the test instead of producing a message.
        try {
            BpeTokenizer::load(folder.path());
        } catch (const BpeTokenizer::Error& error) {
            return error.what();
        }
        // Returned when `load` succeeds, so a case that should load can be listed beside the
        // failing ones.
        return "loaded";
    }

    TemporaryFolder folder;
};

// Each text breaks only the first rule it reaches. The root must be an object, `model` must be an
// object, and `type` must be a string equal to "BPE" exactly ("bpe" is rejected). `vocab` must be
// an object of integer values: 5.0 is accepted, while 5.5, "5", true and null are not. `merges`
// must be an array of strings.
TEST_F(BpeTokenizerTest, LoadingFailsAtTheFirstFaultInOrder) {
    const std::string vocab = R"("vocab": {"a": 0})";
    const std::string merges = R"("merges": ["a a"])";
    struct Case {
        std::string text;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"[1, 2]", "Invalid JSON: Root is not a dictionary"},
        {"\"BPE\"", "Invalid JSON: Root is not a dictionary"},
        {"{}", "Missing required field: model"},
        {R"({"model": [1]})", "Missing required field: model"},
        {R"({"model": {"vocab": {}, "merges": []}})", "Missing required field: model.type"},
        {R"({"model": {"type": 5}})", "Missing required field: model.type"},
        {R"({"model": {"type": "WordPiece"}})", "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
        {R"({"model": {"type": "bpe", )" + vocab + ", " + merges + "}}",
         "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
        {R"({"model": {"type": "BPE", )" + merges + "}}", "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 5.5}, )" + merges + "}}", "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {"a": "5"}, )" + merges + "}}", "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {"a": true}, )" + merges + "}}", "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {"a": null}, )" + merges + "}}", "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": [0], )" + merges + "}}", "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", )" + vocab + "}}", "Missing required field: model.merges"},
        {R"({"model": {"type": "BPE", )" + vocab + R"(, "merges": [["a", "a"]]}})",
         "Missing required field: model.merges"},
        {R"({"model": {"type": "BPE", )" + vocab + R"(, "merges": ["a a", 5]}})",
         "Missing required field: model.merges"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 5.0}, "merges": []}})", "loaded"},
    };
    for (const auto& [text, failure] : cases) EXPECT_EQ(failureOf(text), failure) << text;
}

// A missing file gives the `fileNotFound` kind with the full path in its message. Truncated JSON
// and a directory in the file's place surface the platform's own decoding and POSIX errors instead
// of a `BpeTokenizer::Error`.
TEST_F(BpeTokenizerTest, FilesThatCannotBeReadPassTheirErrorsOn) {
    const auto error = lorvane::testing::thrownBy<BpeTokenizer::Error>([&] { BpeTokenizer::load(folder.path()); });
    EXPECT_EQ(error.kind(), BpeTokenizer::Error::Kind::fileNotFound);
    EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (folder / "tokenizer.json").string());

    writeFile(folder / "tokenizer.json", R"({"model": )");
    EXPECT_THROW(BpeTokenizer::load(folder.path()), platform::DecodingError);

    std::filesystem::remove(folder / "tokenizer.json");
    std::filesystem::create_directory(folder / "tokenizer.json");
    EXPECT_THROW(BpeTokenizer::load(folder.path()), platform::PosixError);
}

// As the expectation below shows, leading spaces of a merge are skipped and the line is split at
// the first space after them. So "a  b" gives "a" and " b", "b c d" gives "b" and "c d", and "a",
// "a ", "" and " " give no rule. Added tokens lacking a string content or an integer id are
// dropped.
TEST_F(BpeTokenizerTest, MergeRulesAndAddedTokens) {
    const BpeTokenizer tokenizer = loaded(description({"a", "b"}, {"a b", "  a c", "a  b", "a", "a ", "", " ", "b c d"},
                                                      json::array({{{"content", "<s>"}, {"id", 7}},
                                                                   {{"content", "<pad>"}},
                                                                   {{"id", 9}},
                                                                   {{"content", 5}, {"id", 10}},
                                                                   {{"content", "<x>"}, {"id", "11"}},
                                                                   {{"content", "<x>"}, {"id", 1.5}},
                                                                   {{"content", "<s>"}, {"id", 8.0}}})));
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(tokenizer.merges(), (std::vector<Pair>{{"a", "b"}, {"a", "c"}, {"a", " b"}, {"b", "c d"}}));
    // "<s>" ends at 8: the id 8.0 counts as an integer, and the later entry for the same content
    // replaces the earlier 7.
    EXPECT_EQ(tokenizer.addedTokens(), (std::unordered_map<std::string, int64_t>{{"<s>", 8}}));

    // An `added_tokens` that is an object or a string yields no added tokens. So does an array
    // holding any non-object entry, even when another entry in it is valid.
    for (const json& other : {json::object({{"content", "<s>"}, {"id", 1}}), json("<s>"),
                              json::array({json::object({{"content", "<s>"}, {"id", 1}}), json(5)})})
        EXPECT_TRUE(loaded(description({"a"}, {}, other)).addedTokens().empty()) << other.dump();
}

TEST_F(BpeTokenizerTest, EncodingNormalisesSplitsAndLooksUp) {
    // "N" has id 12, yet "New York" encodes with "n" (id 2), so case folding happens before
    // lookup.
    const std::vector<std::string> pieces = {"<unk>", mark, "n", "e", "w", "y", "o", "r", "k", "f", "i", "a", "N"};
    const BpeTokenizer tokenizer = loaded(description(pieces, {}));
    const int64_t unk = 0;
    struct Case {
        std::string text;
        bool marker;
        Ids ids;
    };
    const std::vector<Case> cases = {
        {"", false, {}},
        {"", true, {1}},
        {"New York", true, {1, 2, 3, 4, 1, 5, 6, 7, 8}},  // "N" never reaches the lookup
        {"New York", false, {2, 3, 4, 1, 5, 6, 7, 8}},
        {"\uFB01", false, {9, 10}},        // the ligature becomes "f", "i"
        {"\uFF21", false, {11}},           // a full-width "A" becomes "a"
        {"a\u00A0a", false, {11, 1, 11}},  // a no-break space becomes "▁"
        {"a\ta", false, {11, unk, 11}},    // a tab stays a character of its own
        {"e\u0301", false, {unk}},         // one character, not in the table
        {"\xff"
         "a",
         false,
         {unk, 11}},                     // invalid UTF-8 reads as U+FFFD
        {"\u0301\u0301", false, {unk}},  // only marks
    };
    // With no added tokens in this table, asking for special tokens must change nothing, so every
    // case is run both ways.
    for (const auto& [text, marker, ids] : cases) {
        EXPECT_EQ(tokenizer.encode(text, false, marker), ids) << text;
        EXPECT_EQ(tokenizer.encode(text, true, marker), ids) << text << " with special tokens";
    }
    // 20000 "a" ids, one mark for the space, three letters for "new", and one leading mark: 20005
    // ids, with no merges to shorten them.
    EXPECT_EQ(tokenizer.encode(std::string(20000, 'a') + " new", false, true).size(), 20005u);
}

// Each case loads a fresh table from its merge list, and a rule's rank is its position in that
// list.
TEST_F(BpeTokenizerTest, EachPassMergesEveryOccurrenceOfTheLowestRankedPairOnly) {
    const std::vector<std::string> pieces = {"<unk>", "a", "b", "c", "ab", "bc", "aba", "aa", "aaa"};
    struct Case {
        std::vector<std::string> merges;
        std::string text;
        Ids ids;
    };
    const std::vector<Case> cases = {
        // Both "a b" merge in one pass, before the stronger "ab a" could take one of them.
        {{"ab a", "a b"}, "abab", {4, 4}},
        // Only the lower rank merges, wherever it stands.
        {{"b c", "a b"}, "abc", {1, 5}},
        {{"a b", "b c"}, "abc", {4, 3}},
        // Occurrences do not overlap: left to right.
        {{"a a"}, "aaa", {7, 1}},
        {{"a a", "aa a"}, "aaaaa", {7, 8}},
        // A repeated rule keeps its first rank.
        {{"a b", "b c", "a b"}, "abc", {4, 3}},
        // A merged piece the table lacks falls back.
        {{"c c"}, "acc", {1, 0}},
    };
    // Trace of "aaaaa" with "a a" then "aa a": the first pass pairs left to right into aa, aa, a.
    // The second pass applies "aa a" to the last two pieces, giving aa, aaa, which are ids 7 and
    // 8.
    for (const auto& [merges, text, ids] : cases)
        EXPECT_EQ(loaded(description(pieces, merges)).encode(text), ids) << text;
}

// For "az", added tokens are checked before the vocabulary, even for "a" and "<unk>". An unknown
// piece then takes the id of "<unk>": from the added tokens first, then from the vocabulary, and 0
// when neither has it.
TEST_F(BpeTokenizerTest, LookupOrderAndFallback) {
    const json unkAdded = json::array({{{"content", "<unk>"}, {"id", 60}}, {{"content", "a"}, {"id", 50}}});
    struct Case {
        json root;
        Ids ids;  // of "az"
    };
    const std::vector<Case> cases = {
        {description({"a", "<unk>"}, {}, unkAdded), {50, 60}},
        {description({"x", "<unk>", "a"}, {}), {2, 1}},
        {description({"x", "y", "a"}, {}), {2, 0}},
        {description({"x", "y", "a"}, {}, json::array({{{"content", "z"}, {"id", 40}}})), {2, 40}},
    };
    // A separate table is loaded for each root, and every case encodes the same "az".
    for (const auto& [root, ids] : cases) EXPECT_EQ(loaded(root).encode("az"), ids) << root.dump();
}

}  // namespace
