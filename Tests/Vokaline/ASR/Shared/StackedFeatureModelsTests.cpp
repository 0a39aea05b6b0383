/*
 * Tests loadVocabulary, which reads vocab.json from a folder. An array gives ids by position. An
 * object gives ids from its decimal keys, and other keys are dropped. Any other shape, or any
 * non-string value, throws ASRError with one fixed message. A missing file throws its own read
 * error instead.
 */
#include "Support/TestEnvironment.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Shared/StackedFeatureModels.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;

// In the repeated-id case, "05" and "5" both read as id 5, and the key that comes later in the
// text wins.
TEST(StackedFeatureModels, VocabularyInEitherForm) {
    struct Case {
        std::string name;
        std::string json;
        std::optional<Vocabulary> vocabulary;
    };
    const std::vector<Case> cases = {
        {"array: ids by position", R"(["<blank>", "▁a", "你"])", Vocabulary{{0, "<blank>"}, {1, "▁a"}, {2, "你"}}},
        {"object: decimal keys only", R"({"0": "a", "5": "b", "x": "c"})", Vocabulary{{0, "a"}, {5, "b"}}},
        {"the later key wins a repeated id", R"({"05": "first", "5": "second"})", Vocabulary{{5, "second"}}},
        {"a single number", "42", std::nullopt},
        {"a syntax error", R"(["a", )", std::nullopt},
        {"an object with a number", R"({"0": 7})", std::nullopt},
        {"an array with a number", R"(["a", 7])", std::nullopt},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        writeFile(folder / "vocab.json", c.json);
        if (c.vocabulary) {
            // Valid cases stop here; the rest must throw the parse error.
            EXPECT_EQ(stackedFeatures::loadVocabulary(folder.path()), *c.vocabulary) << c.name;
            continue;
        }
        try {
            stackedFeatures::loadVocabulary(folder.path());
            ADD_FAILURE() << c.name;
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "ASR processing failed: Failed to parse vocab.json (expected array or dict)")
                << c.name;
        }
    }
    TemporaryFolder empty;
    // The folder has no vocab.json. Any exception passes, since the read error is not turned into
    // the parse message.
    EXPECT_ANY_THROW(stackedFeatures::loadVocabulary(empty.path()));  // the read error passes
}
