/*
 * Checks how CoherePipeline loads its models: the encoder and decoder bundles and the vocabulary
 * from fixture folders, the log lines written while loading, and the element type read for the
 * decoder cache. It also covers the errors for a missing decoder, a decoder without the external
 * cache input k_cache_0, a folder that is no model and malformed vocab.json files. A last test
 * shows that a hub download of the catalogue's files loads end to end.
 */
#include "Platform/CoreML/MLModel.h"
#include "Platform/Files/PosixError.h"
#include "Platform/JSON/DecodingError.h"
#include "TestPaths.h"
#include "Vokaline/ASR/Cohere/CohereAsrError.h"
#include "Vokaline/ASR/Cohere/CoherePipeline.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::cohereFixtures;
using lorvane::testing::cohereRepository;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFile;

namespace {

// Folder of one named decoder fixture.
std::filesystem::path decoders(const std::string& name) { return cohereFixtures / "Decoders" / name; }

// Loads with the fixture repository as the encoder and vocabulary folder, and returns the
// CohereAsrError the call must throw.
CohereAsrError loadFailure(const std::filesystem::path& decoderDir, CoherePipeline::DecoderVariant variant) {
    return thrownBy<CohereAsrError>([&] {
        CoherePipeline::loadModels(cohereRepository, decoderDir, cohereRepository, variant,
                                   coreml::MLComputeUnits::cpuOnly);
    });
}

}  // namespace

TEST(CohereModels, LoadsBothVariantsWithTheVocabulary) {
    // Captures log messages for the test's duration so the loading lines can be compared.
    platform::ScopedSystemLogRecorder log;
    const auto models = CoherePipeline::loadModels(cohereRepository, cohereRepository, cohereRepository,
                                                   CohereDecoderVariant::v2, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.decoderVariant, CohereDecoderVariant::v2);
    EXPECT_EQ(models.encoder->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.decoder->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.vocabulary.at(20), "\u2581hello");
    // The order is encoder, decoder, then vocabulary; the v2 variant picks the cache_external_v2
    // bundle.
    const std::vector<std::string> expected{
        "Loading encoder from " + (cohereRepository / "cohere_encoder.mlmodelc").string(),
        "Loading decoder from " + (cohereRepository / "cohere_decoder_cache_external_v2.mlmodelc").string(),
        "Loaded vocabulary with " + std::to_string(models.vocabulary.size()) + " tokens"};
    EXPECT_EQ(log->messages("CoherePipeline"), expected);

    const auto v1 = CoherePipeline::loadModels(cohereRepository, decoders("float32-v1"), cohereRepository,
                                               CohereDecoderVariant::v1, coreml::MLComputeUnits::all);
    // The float32-v1 fixture's cache reads as Float32 and the default v2 bundle's as Float16; a
    // description with no inputs falls back to Float16.
    EXPECT_EQ(CoherePipeline::cacheDataType(v1.decoder->modelDescription()), coreml::MLMultiArrayDataType::Float32);
    EXPECT_EQ(CoherePipeline::cacheDataType(models.decoder->modelDescription()), coreml::MLMultiArrayDataType::Float16);
    EXPECT_EQ(CoherePipeline::cacheDataType(coreml::MLModelDescription{}), coreml::MLMultiArrayDataType::Float16);
}

TEST(CohereModels, RefusesAMissingOrInternalCacheDecoder) {
    platform::ScopedSystemLogRecorder log;
    // The float32-v1 folder has no v2 bundle, so asking for v2 fails with modelNotFound.
    const auto missing = loadFailure(decoders("float32-v1"), CohereDecoderVariant::v2);
    EXPECT_EQ(missing.kind(), CohereAsrError::Kind::modelNotFound);
    EXPECT_EQ(std::string(missing.what()),
              "Model not found: Decoder not found at " +
                  (decoders("float32-v1") / "cohere_decoder_cache_external_v2.mlmodelc").string() + " (variant: v2).");
    EXPECT_TRUE(log->messages("CoherePipeline").empty()) << "nothing loads before the check";

    const auto internal = loadFailure(decoders("internal"), CohereDecoderVariant::v2);
    EXPECT_EQ(internal.kind(), CohereAsrError::Kind::decodingFailed);
    EXPECT_EQ(std::string(internal.what()),
              "Decoding failed: Decoder at " +
                  (decoders("internal") / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                  " is not cache-external (missing k_cache_0).");
    // Two messages are logged, one fewer than a full load, so the cache check runs after loading
    // has begun and before the vocabulary line.
    EXPECT_EQ(log->messages("CoherePipeline").size(), 2u);

    // A bundle that is no model fails with the runtime's own error.
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "cohere_decoder_cache_external_v2.mlmodelc");
    EXPECT_THROW(CoherePipeline::loadModels(cohereRepository, folder.path(), cohereRepository, CohereDecoderVariant::v2,
                                            coreml::MLComputeUnits::cpuOnly),
                 coreml::MLModelError);
}

TEST(CohereModels, ReadsTheVocabularyFileStrictly) {
    TemporaryFolder folder;
    // Keys are parsed as signed integers: +5 and -2 are accepted, and abc is skipped without
    // error.
    writeFile(folder / "vocab.json", R"({"abc": "skipped", "+5": "plus", "7": "seven", "-2": "minus"})");
    const Vocabulary vocabulary = CoherePipeline::loadVocabulary(folder.path());
    EXPECT_EQ(vocabulary, (Vocabulary{{5, "plus"}, {7, "seven"}, {-2, "minus"}}));
    writeFile(folder / "vocab.json", R"({"5": "plain", "+5": "signed"})");
    // With 5 and +5 both present, 5 wins because the digit sorts after the plus sign.
    EXPECT_EQ(CoherePipeline::loadVocabulary(folder.path()).at(5), "plain") << "the later key in byte order wins";

    // An array, a non-string value and a bare string are all refused with the same message.
    for (const std::string shape : {R"(["a", "b"])", R"({"1": "a", "2": 3})", R"("text")"}) {
        writeFile(folder / "vocab.json", shape);
        const auto error = thrownBy<CohereAsrError>([&] { CoherePipeline::loadVocabulary(folder.path()); });
        EXPECT_EQ(error.kind(), CohereAsrError::Kind::modelNotFound) << shape;
        EXPECT_STREQ(error.what(), "Model not found: Invalid vocab.json format") << shape;
    }
    // Truncated JSON fails in the parser rather than with CohereAsrError, and a missing file fails
    // with PosixError.
    writeFile(folder / "vocab.json", R"({"1": "a")");
    EXPECT_THROW(CoherePipeline::loadVocabulary(folder.path()), platform::DecodingError);
    std::filesystem::remove(folder / "vocab.json");
    EXPECT_THROW(CoherePipeline::loadVocabulary(folder.path()), platform::PosixError);
}

// HubTest provides the hub member used below.
class CohereHubDownload : public lorvane::testing::HubTest {};

TEST_F(CohereHubDownload, TheCataloguesFilesLoad) {
    // Serves the fixture repository under the repo's remote path, then downloads it into the
    // default models directory.
    hub.addFolderFromDisk(repo::remotePath(Repo::cohereTranscribeCoreml), "q8", cohereRepository);
    DownloadUtils::downloadRepo(Repo::cohereTranscribeCoreml, MLModelConfigurationUtils::defaultModelsDirectory());
    const auto folder = MLModelConfigurationUtils::defaultModelsDirectory(Repo::cohereTranscribeCoreml);
    // Every required model file must be present before loading.
    for (const auto& name : ModelNames::CohereTranscribe::requiredModels())
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    const auto models = CoherePipeline::loadModels(folder, folder, folder, CohereDecoderVariant::v2,
                                                   coreml::MLComputeUnits::cpuAndNeuralEngine);
    // The downloaded vocabulary must match the fixture's in size.
    EXPECT_EQ(models.vocabulary.size(), CoherePipeline::loadVocabulary(cohereRepository).size());
}
