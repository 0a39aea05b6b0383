/*
 * Checks the Jieba HMM tables and segmenter. Tables are parsed from three files of little-endian
 * floats: a 16-byte start, a 64-byte trans, and emit records of a code point with four scores.
 * Parsing refuses a wrong size or code point with an error naming the table, and encoding gives
 * the files back with sorted records. The segmenter is tried on small hand-built tables whose cuts
 * can be traced by hand, and on random tables where its words must join back to the input. It is
 * also run on long random text, where it must agree exactly with the plain Viterbi kept here as a
 * reference.
 */
#include "Platform/Files/PosixError.h"
#include "Platform/UnicodeText.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"

#include <bit>
#include <limits>
#include <random>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;
using Tables = MandarinJiebaHmmTables;
using Words = std::vector<std::string>;

namespace {

// Writes each float as its four IEEE bytes, lowest first, so 4 values fill a start file and 16
// fill a trans file.
std::string formattedFloats(const std::vector<float>& values) {
    std::string bytes;
    for (const float value : values) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(bits >> (8 * i)));
    }
    return bytes;
}

// Builds one 20-byte emit record. The code point's bits pass through a float only so that
// formattedFloats writes them as a little-endian u32, and the four state scores follow.
std::string hmmRecord(std::uint32_t codePoint, const std::vector<float>& values) {
    return formattedFloats({std::bit_cast<float>(codePoint)}) + formattedFloats(values);
}

const std::string zeroStart = formattedFloats({0, 0, 0, 0});
const std::string zeroTrans = formattedFloats(std::vector<float>(16, 0));

// Gives back the LoadError message, or "no error" when parsing succeeds, so that each case
// compares one string.
std::string hmmLoadFailure(const std::string& start, const std::string& trans, const std::string& emit) {
    try {
        Tables::parse(start, trans, emit);
    } catch (const Tables::LoadError& error) {
        return error.what();
    }
    return "no error";
}

Words hmmSegment(const Tables& tables, const std::string& text) { return MandarinJiebaHmm(tables).segment(text); }

// Viterbi written out plainly, with every character's scores kept: the cut the
// segmenter must give, ties included (the first predecessor listed wins a tie,
// and `end` wins the last character's).
Words referenceHmmSegment(const Tables& tables, const std::string& text) {
    const auto characters = platform::splitIntoCharacters(text);
    const std::size_t n = characters.size();
    // Zero characters give no words, and one character gives the whole text as one word, without
    // reading the tables.
    if (n < 2) return n == 0 ? Words{} : Words{text};
    const Tables::Vector unknown = {Tables::unknownCharLogProb, Tables::unknownCharLogProb, Tables::unknownCharLogProb,
                                    Tables::unknownCharLogProb};
    const auto emission = [&](std::string_view character) {
        // Only a character as long as its first scalar's UTF-8 has an entry (a malformed piece reads as U+FFFD).
        const char32_t scalar = platform::firstScalar(character);
        // For example, 人 is one scalar of three bytes and is looked up. 人 followed by U+FE00 is
        // six bytes, and "\r\n" is two bytes whose first scalar takes one, so both use the unknown
        // scores.
        if (character.size() != (scalar < 0x80 ? 1u : scalar < 0x800 ? 2u : scalar < 0x10000 ? 3u : 4u)) return unknown;
        const auto found = tables.emit().find(scalar);
        return found == tables.emit().end() ? unknown : found->second;
    };
    // States are 0 begin, 1 middle, 2 end and 3 single. Each row lists the two states that may
    // come before that state, and the one listed first wins a tie. A word can only open in begin
    // or single, so only those two states get a start score.
    const std::array<std::array<int, 2>, 4> predecessors = {{{2, 3}, {1, 0}, {0, 1}, {3, 2}}};
    const double none = -std::numeric_limits<double>::infinity();
    std::vector<Tables::Vector> score(n, {none, none, none, none});
    std::vector<std::array<int, 4>> back(n);
    for (const int s : {0, 3}) score[0][s] = tables.start()[s] + emission(characters[0])[s];
    for (std::size_t t = 1; t < n; ++t) {
        const Tables::Vector emitted = emission(characters[t]);
        for (int s = 0; s < 4; ++s) {
            // The first-listed predecessor is preset here. If every candidate is minus infinity,
            // none is strictly greater, and the back pointer must still point somewhere.
            back[t][s] = predecessors[s][0];
            for (const int p : predecessors[s]) {
                // The path score and the transition are added first and the emission after. With
                // doubles the grouping can change the rounding, and so which candidate wins a
                // close race.
                const double candidate = emitted[s] + (score[t - 1][p] + tables.trans()[p][s]);
                if (candidate > score[t][s]) score[t][s] = candidate, back[t][s] = p;
            }
        }
    }
    std::vector<int> states(n);
    // The last character must close a word, so only end and single are compared, and end is taken
    // when the scores are equal.
    states[n - 1] = score[n - 1][3] > score[n - 1][2] ? 3 : 2;
    for (std::size_t t = n - 1; t > 0; --t) states[t - 1] = back[t][states[t]];
    // Starts with one empty word. Each end or single state closes the current word and opens the
    // next one, except at the last character, so no empty word is returned.
    Words words(1);
    for (std::size_t t = 0; t < n; ++t) {
        words.back() += characters[t];
        if (states[t] >= 2 && t + 1 < n) words.emplace_back();
    }
    return words;
}

}  // namespace

TEST(MandarinJiebaHmmTables, BadSizesAndCodePointsAreRefused) {
    // Each case breaks one file: a start one byte short, a trans one byte long, an emit of 21
    // bytes, a surrogate code point, and a code point past U+10FFFF that follows a valid record.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{zeroStart.substr(1), zeroTrans, ""}, "Jieba HMM table start has size 15 bytes, expected 16"},
        {{zeroStart, zeroTrans + "x", ""}, "Jieba HMM table trans has size 65 bytes, expected 64"},
        {{zeroStart, zeroTrans, std::string(21, '\0')},
         "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {{zeroStart, zeroTrans, hmmRecord(0xD800, {0, 0, 0, 0})}, "Jieba HMM table emit codepoint U+d800 is truncated"},
        {{zeroStart, zeroTrans, hmmRecord(0x4E00, {0, 0, 0, 0}) + hmmRecord(0x110000, {0, 0, 0, 0})},
         "Jieba HMM table emit codepoint U+110000 is truncated"},
    };
    for (const auto& [files, message] : cases) EXPECT_EQ(hmmLoadFailure(files[0], files[1], files[2]), message);

    // Two records for the same code point are accepted rather than refused as a duplicate.
    const auto tables =
        Tables::parse(zeroStart, zeroTrans, hmmRecord(0x4E00, {1, 2, 3, 4}) + hmmRecord(0x4E00, {5, 6, 7, 8}));
    EXPECT_EQ(tables.emit().at(U'\u4E00'), (Tables::Vector{5, 6, 7, 8}));  // the later record wins
    EXPECT_TRUE(Tables::parse(zeroStart, zeroTrans, "").emit().empty());
}

TEST(MandarinJiebaHmmTables, LoadingRefusesWrongSizesBeforeReading) {
    const TemporaryFolder folder;
    writeFile(folder.path() / "jieba_hmm_start.bin", zeroStart);
    writeFile(folder.path() / "jieba_hmm_trans.bin", zeroTrans);
    writeFile(folder.path() / "jieba_hmm_emit.bin", hmmRecord(0x4E00, {1, 2, 3, 4}));
    EXPECT_EQ(Tables::load(folder.path()).emit().size(), 1u);

    // At double the expected transition size, load reports the same size message that parse gives.
    writeFile(folder.path() / "jieba_hmm_trans.bin", zeroTrans + zeroTrans);
    try {
        Tables::load(folder.path());
        ADD_FAILURE() << "a transition file of 128 bytes loaded";
    } catch (const Tables::LoadError& error) {
        EXPECT_STREQ(error.what(), "Jieba HMM table trans has size 128 bytes, expected 64");
    }
    std::filesystem::remove(folder.path() / "jieba_hmm_trans.bin");
    // A directory where a file should be fails as a PosixError, not as a LoadError.
    std::filesystem::create_directory(folder.path() / "jieba_hmm_trans.bin");
    EXPECT_THROW(Tables::load(folder.path()), platform::PosixError);
    std::filesystem::remove(folder.path() / "jieba_hmm_start.bin");
    EXPECT_THROW(Tables::load(folder.path()), platform::PosixError);
}

TEST(MandarinJiebaHmmTables, EncodingGivesTheFilesBackWithSortedRecords) {
    const std::string start = formattedFloats({-0.26f, -3.14e38f, -3.14e38f, -1.46f});
    std::vector<float> transitions;
    // Each value is -0.5·i - 0.125, so -0.125 for i 0 and -7.625 for i 15. These are exact in
    // float, so the encoded bytes can equal the input.
    for (int i = 0; i < 16; ++i) transitions.push_back(-0.5f * static_cast<float>(i) - 0.125f);
    const std::string trans = formattedFloats(transitions);
    const std::string emit = hmmRecord(0x597D, {-1, -2, -3, -4}) + hmmRecord(0x4E00, {-5, -6, -7, -8}) +
                             hmmRecord(0x597D, {-9, -10, -11, -12}) + hmmRecord(0x20000, {-13, -14, -15, -16});
    const auto encoded = Tables::parse(start, trans, emit).encoded();
    EXPECT_EQ(encoded.start, start);
    EXPECT_EQ(encoded.trans, trans);
    // Records come out sorted by code point, U+4E00, then U+597D, then U+20000, and only the later
    // of the two U+597D records is kept.
    EXPECT_EQ(encoded.emit, hmmRecord(0x4E00, {-5, -6, -7, -8}) + hmmRecord(0x597D, {-9, -10, -11, -12}) +
                                hmmRecord(0x20000, {-13, -14, -15, -16}));
}

TEST(MandarinJiebaHmm, TheModelCutsRunsWithItsTieRules) {
    // Tables with no scores are enough for zero or one character, because such text is cut without
    // scoring.
    const Tables empty(Tables::Vector{}, {}, {});
    EXPECT_EQ(hmmSegment(empty, ""), Words{});
    EXPECT_EQ(hmmSegment(empty, "甲"), Words{"甲"});

    // Everything equal: the last character's tie goes to `end`, so the two form one word.
    const Tables flat =
        Tables::parse(zeroStart, zeroTrans, hmmRecord(U'甲', {0, 0, 0, 0}) + hmmRecord(U'乙', {0, 0, 0, 0}));
    // Trace: 甲 scores 0 as begin and as single. At 乙, end (reached from begin) and single (reached
    // from single) both score 0, end takes the tie, and the cut is begin then end.
    EXPECT_EQ(hmmSegment(flat, "甲乙"), Words{"甲乙"});
    // A third character that can only stand alone: at the middle one, `single` and `end`
    // tie as its predecessor and `single`, listed first, wins.
    const Tables loner = Tables::parse(
        zeroStart, zeroTrans,
        hmmRecord(U'甲', {0, 0, 0, 0}) + hmmRecord(U'乙', {0, 0, 0, 0}) + hmmRecord(U'丙', {-100, -100, -100, 10}));
    EXPECT_EQ(hmmSegment(loner, "甲乙丙"), (Words{"甲", "乙", "丙"}));
    // Emissions that favour a two-character word then a single one.
    const Tables words = Tables::parse(
        zeroStart, zeroTrans,
        hmmRecord(U'北', {0, -9, -9, -9}) + hmmRecord(U'京', {-9, -9, 0, -9}) + hmmRecord(U'人', {-9, -9, -9, 0}));
    // 北 is cheapest as begin, 京 as end and 人 as single, each scoring 0 against -9 for the other
    // states.
    EXPECT_EQ(hmmSegment(words, "北京人"), (Words{"北京", "人"}));
    // Every character unknown: the huge unknown emission swamps the transitions, so the
    // cut follows the tie rules alone: a single first character, then begin and end.
    EXPECT_EQ(hmmSegment(flat, "子丑寅"), (Words{"子", "丑寅"}));
    // A character of two scalars has no entry: unknown, it swamps the scores as above,
    // and stays whole.
    EXPECT_EQ(hmmSegment(words, "北京\u4EBA\uFE00"), (Words{"北", "京\u4EBA\uFE00"}));
}

TEST(MandarinJiebaHmm, WordsAlwaysJoinBackToTheText) {
    std::mt19937 random(20241213);
    std::uniform_real_distribution<float> logProbability(-20.0f, 0.0f);
    // 甲, 乙, 丙 and x have records, while 丁, 戊, é and the two-scalar e with combining acute do not,
    // so both known and unknown emissions occur.
    const std::vector<std::string> alphabet = {"甲", "乙", "丙", "丁", "戊", "x", "\u00E9", "e\u0301"};
    for (int round = 0; round < 50; ++round) {
        std::vector<float> start(4), trans(16);
        for (auto& value : start) value = logProbability(random);
        for (auto& value : trans) value = logProbability(random);
        std::string emit;
        for (const char32_t scalar : {U'甲', U'乙', U'丙', U'x'})
            emit += hmmRecord(scalar, {logProbability(random), logProbability(random), logProbability(random),
                                       logProbability(random)});
        const Tables tables = Tables::parse(formattedFloats(start), formattedFloats(trans), emit);
        std::string text;
        // A short random text, possibly empty.
        for (int i = 0; i < static_cast<int>(random() % 12); ++i) text += alphabet[random() % alphabet.size()];
        std::string joined;
        for (const auto& word : hmmSegment(tables, text)) {
            EXPECT_FALSE(word.empty());
            joined += word;
        }
        EXPECT_EQ(joined, text);
    }
}

// Runs 30,000 random characters per round through both the segmenter and referenceHmmSegment, so
// any difference in the cut, ties included, fails the round.
TEST(MandarinJiebaHmm, LongRandomTextIsCutAsPlainViterbiCutsIt) {
    // Values from a few levels, so that ties are common; the impossible value the
    // files use among them.
    std::mt19937 random(126);
    const std::vector<float> levels = {0.0f, -1.0f, -2.5f, -3.14e38f};
    const auto level = [&] { return levels[random() % levels.size()]; };
    // Besides characters with records, the alphabet holds "\r\n", 辛 with no record, and a two-byte
    // piece of a three-byte sequence. The reference reads that piece as U+FFFD, and the U+FFFD
    // record checks that a record is used only when the piece's length matches its scalar.
    const std::vector<std::string> alphabet = {"甲", "乙",     "丙",      "丁",   "戊", "己", "庚",
                                               "x",  "\u00E9", "e\u0301", "\r\n", "𠀀", "辛", "\xE7\x94"};
    for (int round = 0; round < 4; ++round) {
        std::vector<float> start(4), trans(16);
        for (auto& value : start) value = level();
        for (auto& value : trans) value = level();
        std::string emit;
        for (const char32_t scalar : {U'甲', U'乙', U'丙', U'丁', U'戊', U'己', U'x', U'𠀀', U'\uFFFD'})
            emit += hmmRecord(scalar, {level(), level(), level(), level()});
        const Tables tables = Tables::parse(formattedFloats(start), formattedFloats(trans), emit);
        std::string text;
        for (int i = 0; i < 30'000; ++i) text += alphabet[random() % alphabet.size()];
        EXPECT_EQ(hmmSegment(tables, text), referenceHmmSegment(tables, text)) << "round " << round;
    }
}
