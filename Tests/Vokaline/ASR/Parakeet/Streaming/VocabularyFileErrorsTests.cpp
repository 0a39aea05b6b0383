/*
 * Checks that each streaming engine's loader reports a missing or malformed vocabulary file with
 * an ASRError that names the file and its folder. Each loader first loads a fresh copy of a
 * working fixture. It then loads the same copy with the vocabulary file deleted, and again with
 * the file replaced by truncated JSON.
 */
#include "TestPaths.h"
#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Vokaline/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;

namespace {

// One engine's loading path, together with a fixture folder it can load and the name of its
// vocabulary file.
struct VocabularyFileLoader {
    const char* name;
    fs::path folder;   // a model folder that loads
    std::string file;  // its vocabulary file
    std::function<void(const fs::path&)> load;
};

// Root of the streaming model fixtures, set at build time.
const fs::path streamingModels = VOKALINE_STREAMING_MODELS_DIR;

TEST(StreamingVocabularyFile, AMissingOrBrokenFileIsNamedWithItsFolder) {
    const std::vector<VocabularyFileLoader> loaders = {
        {"English Nemotron", streamingModels / "Nemotron" / "1120ms", "tokenizer.json",
         [](const fs::path& folder) { StreamingNemotronAsrManager().loadModelsFrom(folder); }},
        {"multilingual Nemotron", lorvane::testing::nemotronMultilingualVariants / "MergedOnly", "tokenizer.json",
         [](const fs::path& folder) { StreamingNemotronMultilingualAsrManager().loadModels(folder); }},
        {"multilingual Nemotron shared", lorvane::testing::nemotronMultilingualVariants / "MergedOnly",
         "tokenizer.json",
         [](const fs::path& folder) { StreamingNemotronMultilingualAsrManager::preloadShared(folder); }},
        {"end of utterance", streamingModels / "EOU" / "words" / "160ms", "vocab.json",
         [](const fs::path& folder) { StreamingEouAsrManager().loadModelsFrom(folder); }},
        {"unified", streamingModels / "UnifiedRepository", "vocab.json",
         [](const fs::path& folder) {
             // The unified engine gets no ML configuration and the 2080 ms setup before loading.
             StreamingUnifiedAsrManager(std::nullopt, UnifiedConfig::latency2080ms()).loadModelsFrom(folder);
         }},
    };
    for (const VocabularyFileLoader& loader : loaders) {
        SCOPED_TRACE(loader.name);
        TemporaryFolder temporary;
        const fs::path folder = temporary / "models";
        // Each loader works on its own copy in a temporary folder, so deleting or rewriting the
        // vocabulary never touches the shared fixture.
        fs::copy(loader.folder, folder, fs::copy_options::recursive);
        // Shows that the copy loads, so the failures that follow come from the vocabulary file
        // alone.
        ASSERT_NO_THROW(loader.load(folder));

        fs::remove(folder / loader.file);
        auto error = thrownBy<ASRError>([&] { loader.load(folder); });
        // A missing file is reported as processingFailed, and the underlying POSIX error 2 text is
        // kept at the end of the message.
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_EQ(std::string(error.what()),
                  "ASR processing failed: Could not read " + loader.file + " in " + folder.string() +
                      ": The operation couldn\u2019t be completed. (POSIX error 2 - No such file or directory)");

        // A truncated object, so decoding fails at the top level rather than at a value.
        lorvane::testing::writeFile(folder / loader.file, "{\"1\": \"a\",");
        error = thrownBy<ASRError>([&] { loader.load(folder); });
        // Only the start of the message is compared; the full text is printed if the check fails.
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("ASR processing failed: Could not parse " + loader.file + " in " +
                                     folder.string() + ": top level: not valid JSON"))
            << error.what();
    }
}

}  // namespace
