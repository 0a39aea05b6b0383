/*
 * Tests Tokenizer, which reads a JSON object mapping id strings to pieces. The raw map keeps every
 * key. The numeric vocabulary keeps only keys that parse as an int in range, and it accepts signs
 * and leading zeros. decode joins pieces by id and skips unknown ids. The errors are split by
 * cause: reading the file, JSON syntax, or shape.
 */
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/DecodingError.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;

TEST(Tokenizer, DecodesAndLooksUpPieces) {
    TemporaryFolder folder;
    // The keys include a plus sign, a negative, leading zeros, an empty key, a non-number and one
    // too large for an int.
    writeFile(folder / "vocab.json",
              R"({"0": "\u2581Hello", "1": "\u2581world", "+2": "!", "-3": "\u2581 \t ", "007": "\nline\n", )"
              R"("": "empty", "a1": "letter", "99999999999999999999": "huge", "4": ""})");
    const Tokenizer tokenizer(folder / "vocab.json");

    EXPECT_EQ(tokenizer.decode({}), "");
    EXPECT_EQ(tokenizer.decode({0, 1}), "Hello world");
    // The unknown id 42 is skipped.
    EXPECT_EQ(tokenizer.decode({0, 42, 2}), "Hello!");
    // The whitespace-only piece adds nothing, alone or around other pieces, while the newlines
    // inside piece 7 are kept.
    EXPECT_EQ(tokenizer.decode({-3}), "");
    EXPECT_EQ(tokenizer.decode({7}), "\nline\n");
    EXPECT_EQ(tokenizer.decode({-3, 7, 1, -3}), "\nline\n world");
    EXPECT_EQ(tokenizer.piece(0), "\u2581Hello");
    EXPECT_EQ(tokenizer.rawToken(2), "!");
    EXPECT_EQ(tokenizer.piece(42), std::nullopt);

    EXPECT_EQ(tokenizer.vocab().size(), 9u);
    EXPECT_EQ(tokenizer.vocab().at("a1"), "letter");
    EXPECT_EQ(tokenizer.vocab().at(""), "empty");
    // There are nine raw keys but six numeric ones: "+2" reads as 2 and "007" as 7, while the
    // empty, letter and oversized keys are dropped.
    EXPECT_EQ(tokenizer.vocabulary().size(), 6u);  // 0, 1, 2, -3, 7, 4
    EXPECT_EQ(tokenizer.vocabulary().at(4), "");
}

TEST(Tokenizer, RejectsUnreadableAndMisshapenFiles) {
    TemporaryFolder folder;
    EXPECT_THROW(Tokenizer(folder / "missing.json"), platform::PosixError);
    // Reading a directory fails the same way as a missing file.
    EXPECT_THROW(Tokenizer(folder.path()), platform::PosixError);

    writeFile(folder / "broken.json", R"({"0": "a")");
    EXPECT_THROW(Tokenizer(folder / "broken.json"), platform::DecodingError);

    // Valid JSON of the wrong shape: an array, a number, a string, or an object with a non-string
    // value. Each must throw TokenizerError naming the file, both in file() and in the message.
    for (const std::string shape : {R"(["a", "b"])", "42", R"("text")", R"({"0": "a", "1": 2})", R"({"0": null})"}) {
        writeFile(folder / "shape.json", shape);
        try {
            Tokenizer tokenizer(folder / "shape.json");
            ADD_FAILURE() << shape << " was accepted";
        } catch (const TokenizerError& error) {
            EXPECT_EQ(error.file(), folder / "shape.json") << shape;
            EXPECT_NE(std::string(error.what()).find((folder / "shape.json").string()), std::string::npos);
        }
    }
}
