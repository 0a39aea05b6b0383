/*
 * Tests CustomVocabularyContext::loadWithCtcTokens against a fake hub that serves the fixture CTC
 * repositories, with XDG_DATA_HOME pointed at the test's models folder for the fixture's lifetime.
 * Loading encodes each term with the variant's tokenizer and returns the models alongside the
 * vocabulary. The models are fetched and cached before the vocabulary file is read. So a missing
 * file or a missing tokenizer.json still leaves them in the cache, and a later load does not go
 * back to the hub.
 */
#include "Platform/Files/PosixError.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcTokenizedVocabulary.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

const fs::path ctcRepositories = fs::path(VOKALINE_CTC_MODELS_DIR) / "Repositories";

class CtcTokenizedVocabularyTest : public HubTest {
protected:
    // Publishes a local folder at the root of the variant's remote repository path on the fake
    // hub.
    void serve(CtcModelVariant variant, const fs::path& folder) {
        hub.addFolderFromDisk(repo::remotePath(repository(variant)), "", folder);
    }
    // Each call overwrites the same vocabulary.json, so only the latest contents are on disk.
    fs::path vocabularyFile(const std::string& contents) {
        writeFile(files / "vocabulary.json", contents);
        return files / "vocabulary.json";
    }

    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    lorvane::testing::TemporaryFolder files;
};

TEST_F(CtcTokenizedVocabularyTest, TermsCarryTheTokenizersIdsAndTheModelsComeWithThem) {
    serve(CtcModelVariant::ctc06b, ctcRepositories / "ctc06b");
    // The file has one term with its own tokenIds, one with its own ctcTokenIds and one with
    // neither; all three end up with tokenizer-made CTC ids.
    const fs::path file = vocabularyFile(R"({"terms": [
        {"text": "Cab", "tokenIds": [3], "aliases": ["kab"], "minSimilarity": 0.7, "weight": 2},
        {"text": "Abc", "ctcTokenIds": [9, 9]},
        {"text": "Deal"}
    ], "minSimilarity": 0.6, "minTermLength": 4})");

    const CtcTokenizedVocabulary loaded =
        CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc06b);
    const auto& terms = loaded.vocab.terms;
    ASSERT_EQ(terms.size(), 3u);
    // "▁" "c" "a" "b": the merges give "▁c" (15) and "ab" (14).
    EXPECT_EQ(terms[0], CustomVocabularyTerm("Cab", 2.0f, std::vector<std::string>{"kab"}, std::nullopt,
                                             std::vector<int64_t>{15, 14}, 0.7f));
    // The file's ctcTokenIds [9, 9] are discarded in favour of the tokenizer's encoding: marker 1,
    // then the "abc" piece 16.
    EXPECT_EQ(terms[1].ctcTokenIds(), (std::vector<int64_t>{1, 16}));
    EXPECT_EQ(terms[2].ctcTokenIds(), (std::vector<int64_t>{1, 5, 6, 2, 13}));
    // File tokenIds, such as Cab's [3], are dropped from every term.
    for (const auto& term : terms) EXPECT_EQ(term.tokenIds(), std::nullopt);
    EXPECT_EQ(loaded.vocab.minSimilarity, 0.6f);
    EXPECT_EQ(loaded.vocab.minTermLength, 4);
    // alpha is absent from the file, so the default 0.5 applies.
    EXPECT_EQ(loaded.vocab.alpha, 0.5f);

    EXPECT_EQ(loaded.models.variant, CtcModelVariant::ctc06b);
    EXPECT_TRUE(loaded.models.melSpectrogram && loaded.models.encoder);
    EXPECT_EQ(loaded.models.vocabulary.at(16), "abc");
}

TEST_F(CtcTokenizedVocabularyTest, TheModelsAreCachedBeforeTheVocabularyIsRead) {
    serve(CtcModelVariant::ctc110m, ctcRepositories / "ctc110m");
    // The missing file fails with ENOENT only after the download has happened and the models are
    // in the cache.
    const auto error = thrownBy<platform::PosixError>([&] {
        CustomVocabularyContext::loadWithCtcTokens((files / "missing.txt").string(), CtcModelVariant::ctc110m);
    });
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_TRUE(CtcModels::modelsExist(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m)));

    // With the models in place, a good file loads without asking the hub again.
    hub.clearRequests();
    const auto loaded =
        CustomVocabularyContext::loadWithCtcTokens(vocabularyFile("Cab: kab\n").string(), CtcModelVariant::ctc110m);
    EXPECT_TRUE(hub.requests().empty());
    ASSERT_EQ(loaded.vocab.terms.size(), 1u);
    EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds(), (std::vector<int64_t>{15, 14}));
    // A simple-format line gives weight 10, and the ctc110m tokenizer splits "Cab" into the same
    // ids 15 and 14.
    EXPECT_EQ(loaded.vocab.terms[0].weight(), 10.0f);
}

TEST_F(CtcTokenizedVocabularyTest, ARepositoryWithoutTokenizerFailsAfterTheModelsLoad) {
    const fs::path copy = files / "without-tokenizer";
    // Serves a copy of the repository without tokenizer.json in place of the real one.
    fs::copy(ctcRepositories / "ctc110m", copy, fs::copy_options::recursive);
    fs::remove(copy / "tokenizer.json");
    serve(CtcModelVariant::ctc110m, copy);
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    const auto error = thrownBy<CtcTokenizer::Error>([&] {
        CustomVocabularyContext::loadWithCtcTokens(vocabularyFile("Cab\n").string(), CtcModelVariant::ctc110m);
    });
    EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
    // The message names the cache directory the models were loaded into, and the models stay there
    // afterwards.
    EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + folder.string());
    EXPECT_TRUE(CtcModels::modelsExist(folder));
}

}  // namespace
