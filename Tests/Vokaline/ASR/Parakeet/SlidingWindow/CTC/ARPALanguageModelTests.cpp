/*
 * Tests ARPALanguageModel loading and scoring on small ARPA texts written into a temporary folder.
 * The fixture writes each text to model.arpa, loads it, and records system log messages so the
 * warnings for skipped lines can be compared. Entries are read back as (logProb, backoff) pairs.
 * The file's base-10 values come back multiplied by log10ToNat, which makes -1.0 equal -2.3025851,
 * natural-log units. The cases cover sections, malformed lines, line endings, a line crossing a
 * 65,536-byte chunk, invalid UTF-8, closing after the end marker, unopenable paths, table growth
 * and the back-off rule.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

constexpr float ln10 = ARPALanguageModel::log10ToNat;

class ARPALanguageModelTest : public ::testing::Test {
protected:
    // Each call overwrites the same file, so a test can load several texts in turn.
    ARPALanguageModel loaded(const std::string& text) {
        writeFile(folder / "model.arpa", text);
        return ARPALanguageModel::load(folder / "model.arpa");
    }
    // Only messages logged under the ARPALanguageModel category are returned, and they accumulate
    // across loads within one test.
    std::vector<std::string> warnings() { return log->messages("ARPALanguageModel"); }
    // Flattening an Entry to a pair makes the optional directly comparable in EXPECT_EQ.
    static std::optional<std::pair<float, float>> asPair(const std::optional<ARPALanguageModel::Entry>& entry) {
        if (!entry) return std::nullopt;
        return std::pair(entry->logProb, entry->backoff);
    }
    static std::optional<std::pair<float, float>> unigram(const ARPALanguageModel& model, const std::string& word) {
        return asPair(model.unigram(word));
    }
    static std::optional<std::pair<float, float>> bigram(const ARPALanguageModel& model, const std::string& previous,
                                                         const std::string& word) {
        return asPair(model.bigram(previous, word));
    }

    // Each test gets a new folder and a new recorder, so files and log messages never carry over
    // between tests.
    TemporaryFolder folder;
    platform::ScopedSystemLogRecorder log;
};

using Entry = std::optional<std::pair<float, float>>;

// The expected warnings show the rule. A line whose first field, after trimming and splitting on
// tabs only, is not a number gets reported. A numeric line with too few fields for its section is
// dropped silently. Lines before any section or after "\end\" are ignored. Trigram lines are
// parsed but not stored.
TEST_F(ARPALanguageModelTest, SectionsFieldsAndMalformedLines) {
    const ARPALanguageModel model = loaded(
        "-1.0\tbefore\n"  // numeric, no section yet: dropped silently
        "\\data\\\n"
        "ngram 1=4\n"
        "ngram 2=3\n"
        "\n"
        "\\1-grams:\n"
        "-1.0\thello\t-0.5\n"
        "-1.0\tworld\n"
        "-3.0\tagain\t-0.1\n"
        "-2.0\tagain\n"          // replaces the line above
        "-1.0 spaced -0.5\n"     // blanks are no separators: malformed
        "-0.5\toddbackoff\tx\n"  // a back-off that does not parse is 0
        "\tempty first field\n"
        "1e-1\n"  // one field: dropped
        "\\2-grams:\n"
        "-0.5\tthe cat\t-0.2\n"
        "-0.5\tthe\tcat\t-0.2\n"
        "-0.25\tthe\tdog\n"
        "-0.5\tonly\n"
        "\\3-grams:\n"
        "-0.5\ta\tb\tc\n"
        "not-a-number\ta\tb\tc\n"
        "\\end\\\n"
        "-1.0\tafter\n");
    EXPECT_EQ(unigram(model, "hello"), Entry({-1.0f * ln10, -0.5f * ln10}));
    EXPECT_FLOAT_EQ(unigram(model, "hello")->first, -2.3025851f);
    EXPECT_FLOAT_EQ(unigram(model, "hello")->second, -1.1512926f);
    EXPECT_EQ(unigram(model, "world"), Entry({-ln10, 0.0f}));
    EXPECT_EQ(unigram(model, "again"), Entry({-2.0f * ln10, 0.0f}));
    EXPECT_EQ(unigram(model, "oddbackoff"), Entry({-0.5f * ln10, 0.0f}));
    EXPECT_EQ(model.unigramCount(), 4u);
    // The untabbed bigram line has three fields, so it is read as the pair "the cat" and "-0.2"
    // with no back-off. The field count decides the reading, not the content.
    EXPECT_EQ(bigram(model, "the cat", "-0.2"), Entry({-0.5f * ln10, 0.0f}));
    EXPECT_EQ(bigram(model, "the", "cat"), Entry({-0.5f * ln10, -0.2f * ln10}));
    EXPECT_EQ(bigram(model, "the", "dog"), Entry({-0.25f * ln10, 0.0f}));
    EXPECT_EQ(model.bigramCount(), 3u);
    // The reported text is the trimmed line, which is why the leading tab of "\tempty first field"
    // is gone.
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Skipping malformed ARPA line: -1.0 spaced -0.5",
                                                    "Skipping malformed ARPA line: empty first field",
                                                    "Skipping malformed ARPA line: not-a-number\ta\tb\tc"}));
}

// The final line, which has no line feed and no end marker, is still read.
TEST_F(ARPALanguageModelTest, LinesAreTrimmedWhereverTheyEnd) {
    // CR LF endings, blanks and tabs around the lines, no "\end\" and no final line feed.
    const ARPALanguageModel model = loaded("\\1-grams:\r\n  -1.0\tone\t-0.5 \t\r\n\t-2.0\ttwo\r\n-3.0\tthree");
    EXPECT_EQ(unigram(model, "one"), Entry({-ln10, -0.5f * ln10}));
    EXPECT_EQ(unigram(model, "two"), Entry({-2.0f * ln10, 0.0f}));
    EXPECT_EQ(unigram(model, "three"), Entry({-3.0f * ln10, 0.0f}));
    EXPECT_TRUE(warnings().empty());

    // Empty and blank-only files load with no entries instead of throwing.
    EXPECT_TRUE(loaded("").unigramCount() == 0);
    EXPECT_TRUE(loaded("\n\n\r\n").unigramCount() == 0);
}

// The filler stops before byte 65,530, so the straddling line begins before byte 65,536 and ends
// after it. The two ASSERTs confirm this before the load is checked.
TEST_F(ARPALanguageModelTest, ALineAcrossTheChunkBoundaryComesOutWhole) {
    std::string text = "\\1-grams:\n";
    const std::string filler = "-1.0\tfiller\n";
    while (text.size() + filler.size() < 65536 - 6) text += filler;
    text += "-2.0\tstraddling\t-0.5\n";  // starts a few bytes before byte 65,536 and ends after it
    ASSERT_LT(text.size() - 20, 65536u);
    ASSERT_GT(text.size(), 65536u);
    text += "-3.0\tlast\n";
    const ARPALanguageModel model = loaded(text);
    EXPECT_EQ(unigram(model, "straddling"), Entry({-2.0f * ln10, -0.5f * ln10}));
    EXPECT_EQ(unigram(model, "last"), Entry({-3.0f * ln10, 0.0f}));
    EXPECT_EQ(model.unigramCount(), 3u);
}

// The bad bytes appear in the warning as one U+FFFD each. The skip affects only that line, so the
// following unigram and bigram sections are still read.
TEST_F(ARPALanguageModelTest, ALineThatIsNotUTF8IsSkippedAndReadingGoesOn) {
    const ARPALanguageModel model =
        loaded("\\1-grams:\n-1.0\tfirst\n-1.0\tbad\xff\xfe word\n-2.0\tsecond\n\\2-grams:\n-0.5\tfirst\tsecond\n");
    EXPECT_TRUE(unigram(model, "first"));
    EXPECT_TRUE(unigram(model, "second"));
    EXPECT_TRUE(bigram(model, "first", "second"));
    EXPECT_EQ(model.unigramCount(), 2u);
    EXPECT_EQ(warnings(), (std::vector<std::string>{"Skipping malformed ARPA line: -1.0\tbad\uFFFD\uFFFD word"}));
}

// The iterator holds one descriptor of its own while counting. It does so on both calls, so the
// comparison cancels it out.
size_t openDescriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The 200,000 bytes after "\end\" are never read. An unchanged descriptor count shows the file is
// closed by the time load returns.
TEST_F(ARPALanguageModelTest, TheFileClosesAfterAnEarlyEnd) {
    std::string text = "\\1-grams:\n-1.0\tword\n\\end\\\n";
    text += std::string(200000, 'x');  // never read
    const size_t before = openDescriptors();
    const ARPALanguageModel model = loaded(text);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(model.unigramCount(), 1u);
}

// A missing path, a directory and a FIFO each throw ARPAError naming the path. Opening a FIFO that
// has no writer would normally wait, so the test also requires load to refuse the FIFO rather than
// block.
TEST_F(ARPALanguageModelTest, FilesThatCannotBeOpened) {
    const fs::path fifo = folder / "pipe.arpa";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {folder / "missing.arpa", folder.path(), fifo}) {
        const auto error = thrownBy<ARPAError>([&] { ARPALanguageModel::load(path); });
        EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + path.string());
        EXPECT_EQ(error.path(), path.string());
    }
}

// Words named only in bigrams get no unigram. The counts follow the last line for each key: a-b,
// b-a and z-y.
TEST_F(ARPALanguageModelTest, SectionsInAnyOrderDuplicatesAndWordsOnlyInBigrams) {
    // Bigrams before the unigrams, a section named twice, pairs and words given
    // twice (the later line wins), and words that only bigrams name.
    const ARPALanguageModel model = loaded(
        "\\2-grams:\n-0.5\tz\ty\n-0.1\ta\tb\t-0.3\n"
        "\\1-grams:\n-1.0\ta\t-0.5\n-2.0\tc\n"
        "\\2-grams:\n-0.7\ta\tb\n-0.6\tb\ta\n"
        "\\1-grams:\n-1.5\ta\t-0.25\n");
    EXPECT_EQ(bigram(model, "a", "b"), Entry({-0.7f * ln10, 0.0f}));
    EXPECT_EQ(bigram(model, "b", "a"), Entry({-0.6f * ln10, 0.0f}));
    EXPECT_EQ(bigram(model, "z", "y"), Entry({-0.5f * ln10, 0.0f}));
    EXPECT_EQ(bigram(model, "y", "z"), std::nullopt);
    EXPECT_EQ(bigram(model, "a", "c"), std::nullopt);
    EXPECT_EQ(bigram(model, "a", "unknown"), std::nullopt);
    EXPECT_EQ(unigram(model, "a"), Entry({-1.5f * ln10, -0.25f * ln10}));
    EXPECT_EQ(unigram(model, "b"), std::nullopt);
    EXPECT_EQ(unigram(model, "z"), std::nullopt);
    EXPECT_EQ(model.unigramCount(), 2u);
    EXPECT_EQ(model.bigramCount(), 3u);
    EXPECT_EQ(model.longestWordBytes(), 1u);
    struct Case {
        std::string word;
        std::optional<std::string> previous;
        float score;
    };
    // The back-off rule is as follows. If the bigram exists, its logProb alone is the score.
    // Otherwise the score is the word's unigram logProb, or -23.026 when the word has none, plus
    // the previous word's back-off, but only when the previous word has a unigram. For y after a:
    // no a-y bigram, so -23.026 + a's back-off of -0.25 × ln10.
    const std::vector<Case> cases = {
        {"b", "a", -0.7f * ln10},
        {"y", std::nullopt, -23.026f},  // a word of the table without a unigram
        {"c", "z", -2.0f * ln10},       // a previous word without a unigram: no back-off
        {"y", "a", -0.25f * ln10 + -23.026f},
        {"c", "a", -0.25f * ln10 + -2.0f * ln10},
        {"never", "seen", -23.026f},
    };
    for (const auto& [word, previous, score] : cases)
        EXPECT_EQ(model.score(word, previous ? std::optional<std::string_view>(*previous) : std::nullopt), score)
            << word << " after " << previous.value_or("nothing");
}

// 5000 words and 5000 pairs make the tables grow. Word i pairs with w((7i) mod 5000), and the
// neighbour w((7i+1) mod 5000) must stay absent. For i = 12, the unigram is "-5.5" and the bigram
// "-0.3", each multiplied by ln10.
TEST_F(ARPALanguageModelTest, ManyWordsAndPairsSurviveTheTablesGrowing) {
    std::string text = "\\1-grams:\n";
    for (int i = 0; i < 5000; ++i) text += "-" + std::to_string(i % 7) + ".5\tw" + std::to_string(i) + "\n";
    text += "\\2-grams:\n";
    for (int i = 0; i < 5000; ++i)
        text +=
            "-0." + std::to_string(i % 9) + "\tw" + std::to_string(i) + "\tw" + std::to_string((i * 7) % 5000) + "\n";
    const ARPALanguageModel model = loaded(text);
    ASSERT_EQ(model.unigramCount(), 5000u);
    ASSERT_EQ(model.bigramCount(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        const std::string word = "w" + std::to_string(i);
        const std::string next = "w" + std::to_string((i * 7) % 5000);
        ASSERT_EQ(unigram(model, word), Entry({-(static_cast<float>(i % 7) + 0.5f) * ln10, 0.0f})) << word;
        ASSERT_EQ(bigram(model, word, next), Entry({-(static_cast<float>(i % 9) / 10.0f) * ln10, 0.0f})) << word;
        ASSERT_EQ(bigram(model, word, "w" + std::to_string((i * 7 + 1) % 5000)), std::nullopt) << word;
    }
}

// A default-constructed model scores every word as unknown, with or without a previous word.
TEST_F(ARPALanguageModelTest, Scores) {
    const ARPALanguageModel empty;
    EXPECT_EQ(empty.score("any", std::nullopt), -23.026f);
    EXPECT_EQ(empty.score("any", "other"), -23.026f);

    const ARPALanguageModel model = loaded(
        "\\1-grams:\n-1.0\ta\t-0.5\n-2.0\tc\n-1.5\td\t-0.25\n"
        "\\2-grams:\n-0.1\ta\tb\t-9.0\n-0.2\td\ta\n");
    struct Case {
        std::string word;
        std::optional<std::string> previous;
        float score;
    };
    // The bigram back-off -9.0 on a-b is never used, since back-off only comes from the previous
    // word's unigram.
    const std::vector<Case> cases = {
        {"b", "a", -0.1f * ln10},                 // the bigram alone, though b has no unigram
        {"c", "a", -0.5f * ln10 + -2.0f * ln10},  // a's back-off + c's unigram
        {"e", "a", -0.5f * ln10 + -23.026f},      // a's back-off + the unknown word
        {"c", std::nullopt, -2.0f * ln10},        // no back-off without a previous word
        {"a", "d", -0.2f * ln10},
        {"c", "b", -2.0f * ln10},  // b has no unigram: no back-off; bigram back-offs unread
        {"c", "unknown", -2.0f * ln10},
    };
    for (const auto& [word, previous, score] : cases)
        EXPECT_EQ(model.score(word, previous ? std::optional<std::string_view>(*previous) : std::nullopt), score)
            << word << " after " << previous.value_or("nothing");
}

}  // namespace
