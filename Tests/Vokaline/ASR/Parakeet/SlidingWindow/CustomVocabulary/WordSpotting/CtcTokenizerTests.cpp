/*
 * Checks the CTC tokenizer against the checked-in ctc110m repository and against small
 * tokenizer.json files written into temporary folders. Encodings are compared with and without the
 * leading word-boundary marker. Loading failures are checked for their kind, their message and the
 * inner exception they wrap. The no-argument load is pointed at a temporary XDG_DATA_HOME, so it
 * reads a folder the test controls.
 */
#include "Platform/JSON/DecodingError.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.h"
#include "Vokaline/ASR/Parakeet/Tokenizer.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;
using Ids = std::vector<int64_t>;

namespace {

// The repository's tokenizer.json and vocab.json share one id space, so ids produced by the CTC
// tokenizer can be read back through the vocabulary-based Tokenizer.
const fs::path ctc110mRepository = fs::path(VOKALINE_CTC_MODELS_DIR) / "Repositories" / "ctc110m";

TEST(CtcTokenizer, EncodesTheRepositorysPiecesWithAndWithoutTheMarker) {
    const CtcTokenizer tokenizer = CtcTokenizer::load(ctc110mRepository);
    const Tokenizer pieces(ctc110mRepository / "vocab.json");  // the same ids, the other way round
    // The round trip of "Abc" gives lowercase "abc", and the first id decodes to the bare marker
    // piece on its own.
    EXPECT_EQ(pieces.decode(tokenizer.encode("Abc")), "abc");
    EXPECT_EQ(*pieces.piece(tokenizer.encode("Abc").at(0)), "\u2581");
    EXPECT_EQ(tokenizer.encode("cab"), (Ids{15, 14}));  // "▁c", "ab"
    // Dropping the boundary changes only the first piece: "▁c" (15) becomes "c" (4), while "ab"
    // stays 14.
    EXPECT_EQ(tokenizer.encodeWithoutBoundary("cab"), (Ids{4, 14}));
    // Variants list the marked encoding first and the unmarked one second.
    EXPECT_EQ(tokenizer.encodeVariants("cab"), (std::vector<Ids>{{15, 14}, {4, 14}}));
}

TEST(CtcTokenizer, OneVariantWhenBothEncodingsAgree) {
    TemporaryFolder folder;
    // "▁q" and "q" are both unknown: each encoding is the single fallback id.
    writeFile(folder / "tokenizer.json",
              R"({"model": {"type": "BPE", "vocab": {"<unk>": 3, "a": 1}, "merges": ["\u2581 q"]}})");
    const CtcTokenizer tokenizer = CtcTokenizer::load(folder.path());
    // Both encodings give {3}, so the duplicate is dropped and a single variant remains.
    EXPECT_EQ(tokenizer.encodeVariants("q"), (std::vector<Ids>{{3}}));
}

TEST(CtcTokenizer, LoadingErrorsNameTheFolderOrWrapTheInnerError) {
    TemporaryFolder folder;
    // An empty folder fails before any parsing, with kind tokenizerNotFound and the folder path in
    // the message.
    const auto missing = thrownBy<CtcTokenizer::Error>([&] { CtcTokenizer::load(folder.path()); });
    EXPECT_EQ(missing.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
    EXPECT_EQ(std::string(missing.what()), "tokenizer.json not found at " + folder.path().string());

    struct Case {
        std::string text;
        std::string inner;
    };
    const std::vector<Case> cases = {
        {"[]", "Invalid JSON: Root is not a dictionary"},
        {R"({"model": {"type": "Unigram"}})", "Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
    };
    // Each text is read as JSON but rejected by the BPE loader, whose error is kept as the
    // underlying exception and appended after the fixed prefix.
    for (const auto& [text, inner] : cases) {
        writeFile(folder / "tokenizer.json", text);
        const auto error = thrownBy<CtcTokenizer::Error>([&] { CtcTokenizer::load(folder.path()); });
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::initializationFailed);
        EXPECT_EQ(std::string(error.what()), "Failed to initialize HuggingFace tokenizer: " + inner);
        EXPECT_THROW(std::rethrow_exception(error.underlying()), BpeTokenizer::Error);
    }

    // A truncated object fails in the JSON decoder itself, so the underlying exception is a
    // DecodingError and the message ends with its text; an exception of another type would escape
    // the catch and fail the test.
    writeFile(folder / "tokenizer.json", "{");
    const auto malformed = thrownBy<CtcTokenizer::Error>([&] { CtcTokenizer::load(folder.path()); });
    try {
        std::rethrow_exception(malformed.underlying());
    } catch (const platform::DecodingError& inner) {
        EXPECT_EQ(std::string(malformed.what()),
                  std::string("Failed to initialize HuggingFace tokenizer: ") + inner.what());
    }
}

TEST(CtcTokenizer, DefaultLoadReadsTheSmallModelsFolder) {
    TemporaryFolder data;
    // With XDG_DATA_HOME redirected, defaultModelsDirectory resolves inside the temporary folder,
    // so the default load never sees real user data.
    ScopedEnvironment dataHome("XDG_DATA_HOME", data.path().string());
    const fs::path folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetCtc110m);
    const auto missing = thrownBy<CtcTokenizer::Error>([] { CtcTokenizer::load(); });
    EXPECT_EQ(std::string(missing.what()), "tokenizer.json not found at " + folder.string());

    fs::create_directories(folder);
    // Once the repository's tokenizer.json has been copied into that folder, the same default load
    // succeeds.
    fs::copy_file(ctc110mRepository / "tokenizer.json", folder / "tokenizer.json");
    EXPECT_EQ(CtcTokenizer::load().encode("ab"), (Ids{1, 14}));
}

TEST(CtcTokenizer, ErrorTexts) {
    EXPECT_EQ(std::string(CtcTokenizer::Error::missingFile("vocab.json", "/m/x").what()),
              "Missing required file 'vocab.json' in /m/x");
    EXPECT_EQ(std::string(CtcTokenizer::Error::applicationSupportNotFound().what()),
              "Application Support directory not found");
}

}  // namespace
