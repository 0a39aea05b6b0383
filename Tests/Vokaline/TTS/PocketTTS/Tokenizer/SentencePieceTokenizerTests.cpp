#include "SentencePieceModelBytes.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using namespace vokaline::testing;
using Ids = std::vector<std::int64_t>;

const std::string marker = "\u2581";

SentencePieceTokenizer tokenizerOf(const std::vector<TestPiece>& pieces) {
    return SentencePieceTokenizer(modelOf(pieces));
}

TEST(SentencePieceTokenizerTest, EmptyModelEncodesNothing) {
    const SentencePieceTokenizer tokenizer{std::span<const std::uint8_t>{}};
    EXPECT_TRUE(tokenizer.pieces().empty());
    EXPECT_EQ(tokenizer.maxPieceLength(), 0);
    for (const char* text : {"", " ", "hello world"}) EXPECT_EQ(tokenizer.encode(text), Ids{}) << text;
}

TEST(SentencePieceTokenizerTest, MalformedModelIsNotBuilt) {
    const ModelBytes bytes = pieceMessage("a", 1.0f) + ModelBytes{0x1B};
    EXPECT_THROW(SentencePieceTokenizer{bytes}, SentencePieceProto::ParseError);
}

TEST(SentencePieceTokenizerTest, ViterbiPicksTheHighestTotalAndTheEarliestLastPieceOnTies) {
    struct Row {
        const char* name;
        std::vector<TestPiece> vocabulary;
        std::string text;
        Ids expected;
    };
    const std::vector<Row> rows = {
        // -4 beats -1 -2 -2.
        {"one long piece", {{marker, -1}, {"a", -2}, {"b", -2}, {marker + "ab", -4}}, "ab", {3}},
        {"pieces beat the long one", {{marker, -1}, {"a", -1}, {"b", -1}, {marker + "ab", -4}}, "ab", {0, 1, 2}},
        // Both total -2; "ab" from position 1 reaches the end first and the tie does not replace it.
        {"tie keeps the longest last piece", {{marker + "a", -1}, {"b", -1}, {marker, -1}, {"ab", -1}}, "ab", {2, 3}},
        {"spaces become markers", {{marker, -1}, {"a", -1}, {"b", -1}, {marker + "a" + marker + "b", -1}}, "a b", {3}},
        {"one space is two markers", {{marker, -1}, {marker + marker, -1.5f}}, " ", {1}},
        {"tab and line break stay",
         {{marker, -1}, {"a", -1}, {"\t", -1}, {"\n", -1}, {marker + "a", -5}},
         "a\t\na",
         {0, 1, 2, 3, 1}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(tokenizerOf(row.vocabulary).encode(row.text), row.expected) << row.name;
    }
}

TEST(SentencePieceTokenizerTest, UncoverableTextFallsBackToSingleScalars) {
    // Every scalar but "ö" has a piece of its own; the longer piece is not used once the fallback runs.
    const SentencePieceTokenizer tokenizer =
        tokenizerOf({{marker, -1}, {"s", -1}, {"c", -1}, {"h", -1}, {marker + "sch", -0.5f}, {"n", -1}});
    EXPECT_EQ(tokenizer.encode("schön"), (Ids{0, 1, 2, 3, 5}));
    EXPECT_EQ(tokenizer.encode("sch"), (Ids{4}));
}

TEST(SentencePieceTokenizerTest, PieceIdsFollowTheLaterIndexUpToCanonicalEquivalence) {
    const std::string composed = "caf\u00e9";
    const std::string decomposed = "cafe\u0301";
    std::vector<TestPiece> vocabulary = {{marker, -1},     {"x", -1},   {"y", -1},      {"z", -1},
                                         {"q", -1},        {"dup", -1}, {composed, -1}, {marker + "x", -1},
                                         {decomposed, -1}, {"dup", -2}};
    ModelBytes model = modelOf(vocabulary) + pieceMessage(std::nullopt, 5.0f) + pieceMessage("w", std::nullopt);
    const SentencePieceTokenizer tokenizer(model);
    EXPECT_EQ(tokenizer.pieceId("dup"), 9);
    EXPECT_EQ(tokenizer.pieceId(composed), 8);
    EXPECT_EQ(tokenizer.pieceId(decomposed), 8);
    EXPECT_EQ(tokenizer.pieceId(""), 10);           // a piece without text has the empty text…
    EXPECT_EQ(tokenizer.pieces()[11].score, 0.0f);  // and one without a score scores 0
    // … which never matches: "x" is covered by "▁x", not by an empty piece worth +5.
    EXPECT_EQ(tokenizer.encode("x"), (Ids{7}));
    // Either spelling of the text finds the piece, composed or not.
    EXPECT_EQ(tokenizer.encode(composed), (Ids{0, 8}));
    EXPECT_EQ(tokenizer.encode(decomposed), (Ids{0, 8}));
    // Scalars, not bytes: "▁" is three bytes, "café" five bytes and four scalars, "cafe\u0301" five scalars.
    EXPECT_EQ(tokenizer.maxPieceLength(), 5);
}

TEST(SentencePieceTokenizerTest, TrainedModelSegmentsTextAsTheReferenceTokenizerDoes) {
    const std::filesystem::path folder = std::filesystem::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "Real";
    const SentencePieceTokenizer tokenizer(textBytes(lorvane::testing::readFile(folder / "spm.model")));
    const nlohmann::json cases = nlohmann::json::parse(lorvane::testing::readFile(folder / "encoded.json"));
    ASSERT_FALSE(cases.empty());
    for (const nlohmann::json& entry : cases) {
        const std::string text = entry["text"].get<std::string>();
        const Ids ids = tokenizer.encode(text);
        EXPECT_EQ(ids, entry["ids"].get<Ids>()) << text;
        // One tokenizer serves several threads at once.
        std::vector<Ids> results(4);
        std::vector<std::thread> threads;
        for (Ids& result : results) threads.emplace_back([&] { result = tokenizer.encode(text); });
        for (std::thread& thread : threads) thread.join();
        for (const Ids& result : results) EXPECT_EQ(result, ids) << text;
    }
}

// The plain reading of the search: every cut of every length put in form C and
// looked up, the best total kept, single scalars when nothing covers the text.
Ids referenceEncode(const SentencePieceTokenizer& tokenizer, const std::string& text) {
    std::string marked = marker;
    for (const char c : text) marked += c == ' ' ? marker : std::string(1, c);
    std::vector<size_t> starts;
    for (size_t i = 0; i < marked.size(); ++i)
        if ((static_cast<unsigned char>(marked[i]) & 0xC0) != 0x80) starts.push_back(i);
    starts.push_back(marked.size());
    const size_t n = starts.size() - 1;
    const auto cut = [&](size_t from, size_t to) { return marked.substr(starts[from], starts[to] - starts[from]); };
    constexpr float unreachable = -std::numeric_limits<float>::infinity();
    std::vector<float> best(n + 1, unreachable);
    std::vector<std::pair<std::int64_t, size_t>> back(n + 1);
    best[0] = 0;
    for (size_t c = 0; c < n; ++c) {
        if (best[c] == unreachable || std::isnan(best[c])) continue;
        for (size_t length = 1; length <= std::min<size_t>(tokenizer.maxPieceLength(), n - c); ++length) {
            const auto id = tokenizer.pieceId(cut(c, c + length));
            if (!id) continue;
            const float total = best[c] + tokenizer.pieces()[static_cast<size_t>(*id)].score;
            if (total > best[c + length]) best[c + length] = total, back[c + length] = {*id, c};
        }
    }
    Ids ids;
    if (best[n] == unreachable || std::isnan(best[n])) {
        for (size_t i = 0; i < n; ++i)
            if (const auto id = tokenizer.pieceId(cut(i, i + 1))) ids.push_back(*id);
        return ids;
    }
    for (size_t position = n; position > 0; position = back[position].second) ids.push_back(back[position].first);
    return Ids(ids.rbegin(), ids.rend());
}

TEST(SentencePieceTokenizerTest, EncodingAgreesWithLookingUpEveryCutInFormC) {
    // Scalars whose cuts are not their own form C (decomposed and misordered marks, a compatibility
    // ideograph, jamo) among Latin, Cyrillic and Han text.
    const std::vector<std::string> alphabet = {"a",      "b",      " ",      "\u00E9", "e\u0301", "\u0301",
                                               "\u0323", "\u044F", "\u4E2D", "\uF900", "\u8C48",  "\u1100",
                                               "\u1161", "\uAC00", ".",      "\u2581"};
    std::mt19937 random(5);
    const auto randomText = [&](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += alphabet[random() % alphabet.size()];
        return text;
    };
    for (const bool everyScalarHasAPiece : {true, false}) {
        std::vector<TestPiece> pieces;
        for (size_t i = everyScalarHasAPiece ? 0 : 1; i < alphabet.size(); ++i)
            if (alphabet[i] != " ") pieces.push_back({alphabet[i], -10.0f});
        for (int i = 0; i < 600; ++i)
            pieces.push_back({randomText(1 + random() % 6), -static_cast<float>(random() % 100) / 10.0f});
        const SentencePieceTokenizer tokenizer = tokenizerOf(pieces);
        for (const size_t length : {1, 7, 4000}) {
            const std::string text = randomText(length);
            EXPECT_EQ(tokenizer.encode(text), referenceEncode(tokenizer, text)) << text.substr(0, 80);
        }
    }
}

TEST(SentencePieceTokenizerTest, RunningCountsEqualEncodingTheWholeTextAfterEveryAppend) {
    // Latin text is counted by carrying the search on; scalars whose cuts need form C, malformed bytes and a
    // scalar cut across two appends make it search afresh. Both must agree with a whole encoding throughout,
    // with and without a piece for every scalar (the fallback count).
    const std::vector<std::string> latin = {"a", "b", "c", " ", "  ", "\u00E9", "\u00EF", ".", ",", "\u2581"};
    const std::vector<std::string> odd = {"e\u0301", "\u0301", "\u4E2D", "\uF900", "\xFF", "\xC3", "\xA9"};
    std::mt19937 random(126);
    const auto randomText = [&](const std::vector<std::string>& alphabet, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += alphabet[random() % alphabet.size()];
        return text;
    };
    std::vector<std::string> everything = latin;
    everything.insert(everything.end(), odd.begin(), odd.end());
    for (const bool everyScalarHasAPiece : {true, false}) {
        std::vector<TestPiece> pieces;
        for (size_t i = everyScalarHasAPiece ? 0 : 1; i < latin.size(); ++i)
            if (latin[i].find(' ') == std::string::npos) pieces.push_back({latin[i], -10.0f});
        for (int i = 0; i < 800; ++i)
            pieces.push_back({randomText(latin, 1 + random() % 8), -static_cast<float>(random() % 100) / 10.0f});
        const SentencePieceTokenizer tokenizer = tokenizerOf(pieces);
        SentencePieceTokenizer::RunningCount running(tokenizer);
        std::string text;
        for (int step = 0; step < 3000; ++step) {
            const bool withOdd = step > 2000;
            const std::string piece = randomText(withOdd ? everything : latin, random() % 12);
            if (random() % 40 == 0) {
                text = piece;
                running.reset(piece);
            } else {
                text += piece;
                running.append(piece);
            }
            ASSERT_EQ(running.count(), static_cast<std::int64_t>(tokenizer.encode(text).size()))
                << everyScalarHasAPiece << " " << step << " " << text.substr(text.size() > 60 ? text.size() - 60 : 0);
        }
    }

    // The trained model's texts grown word by word.
    const std::filesystem::path folder = std::filesystem::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "Real";
    const SentencePieceTokenizer trained(textBytes(lorvane::testing::readFile(folder / "spm.model")));
    for (const nlohmann::json& entry : nlohmann::json::parse(lorvane::testing::readFile(folder / "encoded.json"))) {
        const std::string text = entry["text"].get<std::string>();
        SentencePieceTokenizer::RunningCount running(trained);
        for (size_t from = 0; from < text.size();) {
            const size_t space = text.find(' ', from + 1);
            const size_t to = space == std::string::npos ? text.size() : space;
            running.append(std::string_view(text).substr(from, to - from));
            EXPECT_EQ(running.count(), static_cast<std::int64_t>(trained.encode(text.substr(0, to)).size())) << text;
            from = to;
        }
    }
}

}  // namespace
}  // namespace vokaline
