/*
 * Tests the per-language Parakeet model template against a scripted hub. It checks which bundle
 * names download asks the loader for and in what order, loading from the hub and checking the
 * cache, and loading from a folder named differently from the download. A trait struct describes
 * each language through static members that name its files. Plainish and Halfish derive from
 * Testish and hide only the members they change. The LanguageModels fixture points XDG_DATA_HOME
 * at the test's models folder, records the name lists a loader receives, and serves the scripted
 * v3 repository when asked.
 */
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ParakeetLanguageModels.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

using namespace vokaline;
using lorvane::testing::HubTest;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;
namespace fs = std::filesystem;
using lorvane::testing::scriptedTdtRepositories;

namespace {

// A language served from the scripted v3 repository, declaring both encoders and a joint.
struct Testish {
    // Equal to the size of the scripted repository's vocabulary, as the load test checks: 8192
    // pieces take ids 0 to 8191.
    static constexpr int blankId = 8192;
    static constexpr Repo repo = Repo::parakeetV3;
    static inline const std::string languageName = "Testish";
    static inline const std::string logCategory = "TestishModels";
    static inline const std::string preprocessorFile = "Preprocessor.mlmodelc";
    static inline const std::string encoderFile = "Encoder.mlmodelc";
    static inline const std::string decoderFile = "Decoder.mlmodelc";
    static inline const std::string vocabularyFile = "parakeet_vocab.json";
    static inline const std::optional<std::string> jointFile = "JointDecisionv3.mlmodelc";
    static constexpr bool hasFp32Encoder = true;
    static inline const std::optional<std::string> fp32EncoderFile = "EncoderInt4.mlmodelc";
};

// One encoder, no joint.
struct Plainish : Testish {
    static inline const std::string languageName = "Plainish";
    static inline const std::optional<std::string> jointFile = std::nullopt;
    static constexpr bool hasFp32Encoder = false;
    static inline const std::optional<std::string> fp32EncoderFile = std::nullopt;
};

// A full-precision encoder declared without a file.
struct Halfish : Testish {
    static inline const std::optional<std::string> fp32EncoderFile = std::nullopt;
};

class LanguageModels : public HubTest {
protected:
    // The default cache directory is resolved under the test's models folder, where the later
    // paths under Vokaline/Models are built.
    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    std::vector<std::vector<std::string>> calls;

    // Records each list of requested names and returns empty LoadedModels, so download and load
    // run without real bundles.
    AsrModelLoader recording() {
        return [this](Repo, const std::vector<std::string>& names, const fs::path&, coreml::MLComputeUnits,
                      const std::optional<std::string>&, const DownloadProgressHandler&) {
            calls.push_back(names);
            return DownloadUtils::LoadedModels{};
        };
    }
    // Serves the scripted v3 folder at the parakeetV3 remote path. The download-order test never
    // calls this and only records loader calls.
    void serve() { hub.addFolderFromDisk(repo::remotePath(Repo::parakeetV3), "", scriptedTdtRepositories / "v3"); }
};

}  // namespace

TEST_F(LanguageModels, DownloadListsTheChosenEncodersInOrder) {
    using Models = ParakeetLanguageModels<Testish>;
    // With the second flag set, both encoders are listed, and the first flag picks which comes
    // first: true puts Encoder.mlmodelc first, false puts EncoderInt4.mlmodelc first. With the
    // second flag clear, only the first flag's pick is listed. In each case the preprocessor and
    // decoder lead and the joint comes last.
    Models::download(std::nullopt, true, true, false, {}, recording());
    Models::download(std::nullopt, false, true, false, {}, recording());
    Models::download(std::nullopt, false, false, false, {}, recording());
    // Halfish declares a full-precision encoder but gives no file. So the flags that list
    // EncoderInt4.mlmodelc first for Testish list only Encoder.mlmodelc here.
    ParakeetLanguageModels<Halfish>::download(std::nullopt, false, true, false, {}, recording());
    const std::vector<std::vector<std::string>> expected = {
        {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "Encoder.mlmodelc", "EncoderInt4.mlmodelc",
         "JointDecisionv3.mlmodelc"},
        {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "EncoderInt4.mlmodelc", "Encoder.mlmodelc",
         "JointDecisionv3.mlmodelc"},
        {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "EncoderInt4.mlmodelc", "JointDecisionv3.mlmodelc"},
        {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc"},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(logged("Preparing Testish models at: " + Models::defaultCacheDirectory().string()));
}

TEST_F(LanguageModels, LoadsFromTheHubAndChecksTheCache) {
    serve();
    const fs::path folder = ParakeetLanguageModels<Plainish>::download();
    EXPECT_TRUE(ParakeetLanguageModels<Plainish>::modelsExist(folder));
    const auto plain = ParakeetLanguageModels<Plainish>::load(folder);
    EXPECT_FALSE(plain.joint);
    EXPECT_EQ(plain.blankId, 8192);
    EXPECT_EQ(plain.vocabulary.size(), 8192u);
    EXPECT_TRUE(logged("Loaded preprocessor, encoder (default), decoder"));
    EXPECT_TRUE(logged("Successfully loaded Plainish models with 8192 tokens"));

    // Passing false selects the fp32 encoder, as the log shows, and Testish's joint is loaded too.
    const auto full = ParakeetLanguageModels<Testish>::load(folder, false);
    EXPECT_TRUE(full.joint);
    EXPECT_TRUE(logged("Loaded preprocessor, encoder (fp32), decoder, and joint"));

    // Only the full-precision encoder, when both are declared.
    fs::remove_all(folder / "Encoder.mlmodelc");
    // Testish still finds its models through EncoderInt4.mlmodelc. Plainish has only
    // Encoder.mlmodelc, so it no longer does.
    EXPECT_TRUE(ParakeetLanguageModels<Testish>::modelsExist(folder));
    EXPECT_FALSE(ParakeetLanguageModels<Plainish>::modelsExist(folder));

    // Loader maps without the models give the Part's texts.
    const auto missing = thrownBy<AsrModelsError>(
        [&] { ParakeetLanguageModels<Testish>::load(folder, true, std::nullopt, {}, recording()); });
    // The recording loader returns empty maps, so the check for the preprocessor, encoder and
    // decoder fails with the language's name in the text.
    EXPECT_STREQ(
        missing.what(),
        "Failed to load ASR models: Failed to load Testish models (preprocessor, encoder, or decoder missing)");
}

TEST_F(LanguageModels, ADifferentlyNamedFolderKeepsItsVocabularyAndLoadsTheCanonicalBundles) {
    serve();
    ParakeetLanguageModels<Plainish>::download();
    // Holds only empty bundle directories and a vocabulary. That is enough for modelsExist, while
    // the bundles themselves come from the canonical download.
    const fs::path other = models.path() / "Vokaline" / "Models" / "elsewhere";
    for (const char* bundle : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc"})
        fs::create_directories(other / bundle);
    writeFile(other / "parakeet_vocab.json", R"(["a", "b", "c"])");
    EXPECT_TRUE(ParakeetLanguageModels<Plainish>::modelsExist(other));
    // Clearing the requests lets the check below show that this load made no hub request.
    hub.clearRequests();
    const auto loaded = ParakeetLanguageModels<Plainish>::load(other);
    // The vocabulary is this folder's own three-item array, numbered by position, not the
    // downloaded one.
    EXPECT_EQ(loaded.vocabulary, (Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}));
    EXPECT_TRUE(loaded.encoder);
    EXPECT_TRUE(hub.requests().empty());

    const auto failure = [&](const std::string& contents) {
        writeFile(other / "parakeet_vocab.json", contents);
        return std::string(thrownBy<AsrModelsError>([&] { ParakeetLanguageModels<Plainish>::load(other); }).what());
    };
    // The four texts are an object with a non-string value, truncated JSON, a bare number and an
    // array of non-strings. Each one gives the same format message.
    for (const std::string contents : {R"({"0": 1})", R"({"0": "a")", "7", R"([1])"})
        EXPECT_EQ(failure(contents),
                  "Failed to load ASR models: Failed to parse vocab.json - expected array or dictionary format")
            << contents;
    fs::remove(other / "parakeet_vocab.json");
    const auto missing = thrownBy<AsrModelsError>([&] { ParakeetLanguageModels<Plainish>::load(other); });
    EXPECT_EQ(missing.kind(), AsrModelsError::Kind::modelNotFound);
    // Once the file is removed, the error is modelNotFound; it calls the file 'vocab.json' but
    // gives the real parakeet_vocab.json path.
    EXPECT_EQ(std::string(missing.what()),
              "ASR model 'vocab.json' not found at: " + (other / "parakeet_vocab.json").string());
}
