/*
 * Tests SentencePieceProto::parse, which turns serialized model bytes into the ordered list of
 * pieces and scores and throws ParseError with a code on malformed input. Fixture files cover a
 * small crafted model and a trained model checked against a JSON listing. Bytes built with the
 * model-bytes helpers cover truncation at each level, forbidden wire types, overlong varints and
 * invalid UTF-8.
 */
#include "SentencePieceModelBytes.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceProto.h"
#include "TestPaths.h"

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using namespace vokaline::testing;
using SentencePieceProto::ParseError;
using SentencePieceProto::Piece;

const std::filesystem::path pocketTtsFixtures = VOKALINE_POCKET_TTS_FIXTURES_DIR;

ModelBytes fileBytes(const std::filesystem::path& path) { return textBytes(lorvane::testing::readFile(path)); }

// Returns the error code when parsing throws ParseError and nullopt when parsing succeeds. Any
// other exception escapes and fails the test.
std::optional<ParseError::Code> protoParseFailure(const ModelBytes& bytes) {
    try {
        SentencePieceProto::parse(bytes);
    } catch (const ParseError& error) {
        return error.code();
    }
    return std::nullopt;
}

TEST(SentencePieceProtoTest, ReadsPiecesAndSkipsEveryOtherField) {
    // Top-level fields of wire types 0, 1, 2 and 5 between the pieces, and a piece kind in some.
    const std::vector<Piece> pieces = SentencePieceProto::parse(fileBytes(pocketTtsFixtures / "tokenizer.model"));
    // The piece with empty text at -1.5 is kept in its place, so empty pieces are not dropped and
    // file order is preserved.
    const std::vector<Piece> expected = {{"<unk>", 0.0f},     {"\u2581", -1.0f},    {"a", -2.0f}, {"b", -2.0f},
                                         {"\u2581ab", -4.0f}, {"caf\u00e9", -3.0f}, {"", -1.5f},  {"x", 0.0f}};
    EXPECT_EQ(pieces, expected);
    // Empty input gives an empty list, not an error.
    EXPECT_TRUE(SentencePieceProto::parse({}).empty());
}

TEST(SentencePieceProtoTest, LaterTextOrScoreInOnePieceWins) {
    // A varint field 3 with value 4 sits between the two text/score pairs and is skipped. Parsing
    // keeps only the later text and score.
    const ModelBytes body = lengthDelimited(1, textBytes("first")) + scoreField(1.0f) + varint(3 << 3 | 0) + varint(4) +
                            lengthDelimited(1, textBytes("second")) + scoreField(-2.5f);
    EXPECT_EQ(SentencePieceProto::parse(lengthDelimited(1, body)), (std::vector<Piece>{{"second", -2.5f}}));
}

TEST(SentencePieceProtoTest, VarintsUseTenBytesAtMost) {
    // A ten-byte varint as the key of a skipped field: its tenth byte adds only bit 63.
    const ModelBytes tenBytes = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F};
    // Key 0x8000000000000000 | 0 is field 2^60 of wire type 0, skipped with its varint value.
    EXPECT_EQ(SentencePieceProto::parse(tenBytes + varint(5) + pieceMessage("a", 1.0f)),
              (std::vector<Piece>{{"a", 1.0f}}));
    // A tenth byte's bits above the lowest add nothing: the key stays 8, field 1 of wire type 0.
    const ModelBytes tenthWithHighBits = {0x88, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7E};
    // A top-level field 1 with wire type 0 is skipped rather than read as a piece, so the result
    // is empty and no error is raised.
    EXPECT_EQ(SentencePieceProto::parse(tenthWithHighBits + varint(1)), std::vector<Piece>{});
    // A length whose tenth byte sets bit 63 cannot be represented: it passes the end.
    const ModelBytes hugeLength = {0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    // The sixteen trailing zero bytes give the oversized length something to follow, so
    // unexpectedEnd comes from the length itself.
    EXPECT_EQ(protoParseFailure(hugeLength + ModelBytes(16, 0)), ParseError::Code::unexpectedEnd);
}

TEST(SentencePieceProtoTest, MalformedDataFailsWithItsCase) {
    using Code = ParseError::Code;
    // Each malformed case sits before or after a valid piece. A code is reported only if the whole
    // parse throws, so the good piece is not returned on its own.
    const ModelBytes good = pieceMessage("a", -1.0f);
    struct Row {
        const char* name;
        ModelBytes bytes;
        Code code;
    };
    // Truncation anywhere gives unexpectedEnd. Wire types 3, 4, 6 and 7, an eleven-byte varint, or
    // a tenth byte with its continuation bit set give invalidData. Bad piece text gives
    // invalidUtf8.
    const std::vector<Row> rows = {
        {"file ends inside a key", good + ModelBytes{0x8A}, Code::unexpectedEnd},
        {"file ends inside a length", good + ModelBytes{0x0A, 0x85}, Code::unexpectedEnd},
        {"piece longer than the file", good + ModelBytes{0x0A, 0x05, 0x0A, 0x01}, Code::unexpectedEnd},
        {"text longer than its piece", ModelBytes{0x0A, 0x03, 0x0A, 0x05, 'a'} + good, Code::unexpectedEnd},
        {"score cut by its piece", ModelBytes{0x0A, 0x03, 0x15, 0x00, 0x00} + good, Code::unexpectedEnd},
        {"skipped 64-bit field cut", good + ModelBytes{0x09, 1, 2, 3}, Code::unexpectedEnd},
        {"skipped 32-bit field cut", good + ModelBytes{0x15, 1, 2}, Code::unexpectedEnd},
        {"skipped bytes past the end", good + ModelBytes{0x12, 0x04, 1}, Code::unexpectedEnd},
        {"wire type 3 (group)", good + ModelBytes{0x1B}, Code::invalidData},
        {"wire type 4", good + ModelBytes{0x0C}, Code::invalidData},
        {"wire type 6", good + ModelBytes{0x0E}, Code::invalidData},
        {"wire type 7 inside a piece", ModelBytes{0x0A, 0x01, 0x0F} + good, Code::invalidData},
        {"11-byte varint", good + ModelBytes{0x08} + ModelBytes(10, 0x80) + ModelBytes{0x01}, Code::invalidData},
        {"tenth byte continues", ModelBytes(9, 0x80) + ModelBytes{0x81, 0x00}, Code::invalidData},
        {"piece text C3 28", good + lengthDelimited(1, lengthDelimited(1, {0xC3, 0x28})), Code::invalidUtf8},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(protoParseFailure(row.bytes), row.code) << row.name;
    }
}

TEST(SentencePieceProtoTest, ErrorsHaveTheGenericDescriptionAndCompareByCase) {
    // The message must match exactly, including the curly apostrophe, and carries the code's
    // number: invalidData is 0 and invalidUtf8 is 2.
    EXPECT_STREQ(ParseError(ParseError::Code::invalidData).what(),
                 "The operation couldn’t be completed. (Vokaline.SentencePieceProto.ParseError error 0.)");
    EXPECT_STREQ(ParseError(ParseError::Code::invalidUtf8).what(),
                 "The operation couldn’t be completed. (Vokaline.SentencePieceProto.ParseError error 2.)");
    // ParseError is hashable, and errors compare by code alone, so two unexpectedEnd errors
    // collapse into one set element.
    std::unordered_set<ParseError> errors = {ParseError(ParseError::Code::unexpectedEnd),
                                             ParseError(ParseError::Code::unexpectedEnd)};
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_FALSE(ParseError(ParseError::Code::unexpectedEnd) == ParseError(ParseError::Code::invalidData));
}

TEST(SentencePieceProtoTest, TrainedModelGivesThePiecesTheReferenceReaderReports) {
    // The trained model also holds its normalizer and trainer settings, which are skipped.
    const std::vector<Piece> pieces = SentencePieceProto::parse(fileBytes(pocketTtsFixtures / "Real" / "spm.model"));
    const nlohmann::json expected =
        nlohmann::json::parse(lorvane::testing::readFile(pocketTtsFixtures / "Real" / "pieces.json"));
    // Guards against a near-empty fixture making the comparison trivial.
    ASSERT_GT(expected.size(), 50u);
    ASSERT_EQ(pieces.size(), expected.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].piece, expected[i]["piece"].get<std::string>()) << i;
        // The listing holds scores as doubles, so each is narrowed to float before comparing with
        // the parsed score.
        EXPECT_EQ(pieces[i].score, static_cast<float>(expected[i]["score"].get<double>())) << i;
    }
}

}  // namespace
}  // namespace vokaline
