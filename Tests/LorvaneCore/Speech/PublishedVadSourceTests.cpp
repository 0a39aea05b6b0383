// The voice activity detector on the published Silero file, fetched from the
// test hub under the public repository's name (the npm package's copy of the
// file), beside the compiled bundle made from the same file.
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ListedModelFileRefusal.h"
#include "LorvaneCore/Speech/PublishedVadSource.h"
#include "LorvaneCore/Speech/SpeechDetection.h"
#include "LorvaneCore/Speech/SpeechDetector.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "Support/BothLanguageTexts.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Hub/ListedRepository/ListedRepository.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/VAD/VadError.h"
#include "Vokaline/VAD/VadManager.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::bothTexts;
namespace fs = std::filesystem;
using lorvane::testing::ModelHub;

namespace {

const fs::path publishedGraph = LORVANE_PUBLISHED_SILERO_GRAPH;
const fs::path vadFixtures = VOKALINE_VAD_FIXTURES_DIR;
const std::string repository(publishedVadRepository);
const std::string graphName(publishedVadGraph);

std::string bytesOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

class PublishedVad : public lorvane::testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        ASSERT_TRUE(fs::exists(publishedGraph)) << "the Silero file is missing: run scripts/bootstrap";
        hub.addFileFromDisk(repository, graphName, publishedGraph);
        hub.storeAsLargeFile(repository, graphName);
        hub.addFile(repository, "README.md", "the upstream data folder's file");
    }

    std::size_t graphRequests() const { return hub.requestCount(ModelHub::filePath(repository, graphName)); }
    fs::path cachedGraph() const { return cache / graphName; }
    bool loggedLine(const std::string& piece) const {
        const auto lines = captured.messages();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(piece) != std::string::npos; });
    }
    // What the folder holds, file by file.
    std::map<std::string, std::string> stored() const {
        std::map<std::string, std::string> files;
        if (!fs::exists(cache)) return files;
        for (const auto& entry : fs::directory_iterator(cache))
            files[entry.path().filename().string()] = bytesOf(entry.path());
        return files;
    }

    lorvane::testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    LogCapture captured;
    fs::path cache = models / "cache" / "silero-vad-onnx";
};

}  // namespace

// The trimming road over the recordings finds the segments the bundle made
// from the same file finds, every chunk's probability within 1e-5 of the
// bundle's; the second load asks the hub nothing.
TEST_F(PublishedVad, FindsTheSegmentsOfTheBundleMadeFromTheSameFile) {
    const auto detector = loadPublishedVad(cache);
    ASSERT_TRUE(detector->graph());
    EXPECT_EQ(graphRequests(), 1u);
    EXPECT_EQ(hub.requestCount(ModelHub::filePath(repository, "README.md")), 0u);
    EXPECT_EQ(bytesOf(cachedGraph()), bytesOf(publishedGraph));
    EXPECT_TRUE(fs::exists(cache / vokaline::ListedRepository::listingFileName));
    EXPECT_TRUE(loggedLine("VAD: качаю модель поиска речи silero_vad.onnx (2,3 МБ)…"));

    const fs::path bundle = vadFixtures / "SileroPublic" / std::string(vokaline::ModelNames::VAD::sileroVadFile);
    ASSERT_TRUE(fs::exists(bundle / "model.onnx")) << "run scripts/bootstrap, then build again";
    auto bundled =
        std::make_shared<vokaline::VadManager>(vokaline::VadConfig::defaultConfig(), coreml::MLModel::load(bundle));
    VadSpeechDetector published(detector), compiled(bundled);
    const struct {
        const char* recording;
        size_t segments;
    } cases[] = {{"speech-single.wav", 1}, {"speech-apart.wav", 2}, {"speech-close.wav", 1}, {"silence.wav", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recording);
        const fs::path recording = vadFixtures / c.recording;
        const auto segments = SpeechDetection::detectSpeech(recording, published);
        EXPECT_EQ(segments.size(), c.segments);
        EXPECT_EQ(segments, SpeechDetection::detectSpeech(recording, compiled));

        const auto samples = vokaline::AudioConverter().resampleAudioFile(recording);
        const auto ours = detector->processAudioSamples(samples);
        const auto theirs = bundled->processAudioSamples(samples);
        ASSERT_EQ(ours.size(), theirs.size());
        float largest = 0;
        for (size_t chunk = 0; chunk < ours.size(); ++chunk) {
            EXPECT_NEAR(ours[chunk].probability, theirs[chunk].probability, 1e-5) << "chunk " << chunk;
            largest = std::max(largest, ours[chunk].probability);
        }
        EXPECT_EQ(largest >= 0.85f, c.segments > 0);
    }

    hub.clearRequests();
    EXPECT_TRUE(loadPublishedVad(cache)->graph());
    EXPECT_TRUE(hub.requests().empty());
}

// A cached file damaged in place fails its check before the load and is
// fetched once more. When the hub keeps sending damaged bytes, or lists
// another size than it sends, the refusal stands and nothing stored changes.
TEST_F(PublishedVad, DamageIsFetchedAgainAndALyingHubIsRefused) {
    (void)loadPublishedVad(cache);
    std::string damaged = bytesOf(cachedGraph());
    damaged[damaged.size() / 2] ^= 0x5a;
    lorvane::testing::writeFile(cachedGraph(), damaged);
    hub.clearRequests();
    EXPECT_TRUE(loadPublishedVad(cache)->graph());
    EXPECT_EQ(graphRequests(), 1u);
    EXPECT_EQ(bytesOf(cachedGraph()), bytesOf(publishedGraph));
    EXPECT_TRUE(loggedLine("VAD: проверка " + repository + " не прошла, качаю заново один раз: "));

    // The hub sends damaged bytes from now on: the damaged cache is refused
    // twice and taken away, the listing kept beside it stays.
    const auto listing = bytesOf(cache / vokaline::ListedRepository::listingFileName);
    lorvane::testing::writeFile(cachedGraph(), damaged);
    hub.replyAlways(ModelHub::filePath(repository, graphName),
                    {200, damaged, "application/octet-stream", std::nullopt, std::nullopt});
    auto refusal = lorvane::testing::thrownBy<ListedModelFileRefusal>([&] { (void)loadPublishedVad(cache); });
    EXPECT_EQ(refusal.kind(), vokaline::ListedFileError::Kind::digestMismatch);
    const auto [russian, english] = bothTexts(refusal);
    EXPECT_TRUE(english.starts_with("The voice activity model's file silero_vad.onnx is damaged")) << english;
    EXPECT_TRUE(russian.starts_with("Файл модели поиска речи silero_vad.onnx повреждён")) << russian;
    EXPECT_FALSE(fs::exists(cachedGraph()));
    EXPECT_EQ(bytesOf(cache / vokaline::ListedRepository::listingFileName), listing);

    // A fresh folder, a listing that says one byte more than the hub sends.
    fs::remove_all(cache);
    hub.replyAlways(ModelHub::filePath(repository, graphName),
                    {200, bytesOf(publishedGraph), "application/octet-stream", std::nullopt, std::nullopt});
    hub.setListedSize(repository, graphName, static_cast<std::int64_t>(fs::file_size(publishedGraph)) + 1);
    refusal = lorvane::testing::thrownBy<ListedModelFileRefusal>([&] { (void)loadPublishedVad(cache); });
    EXPECT_EQ(refusal.kind(), vokaline::ListedFileError::Kind::sizeMismatch);
    EXPECT_FALSE(fs::exists(cachedGraph()));
    EXPECT_FALSE(fs::exists(cache / (graphName + ".partial")));
}

// A file placed by hand is used without asking the hub, said so in the log,
// after the interface check, which refuses a graph of other input names.
TEST_F(PublishedVad, AFilePlacedByHandIsUsedAfterTheInterfaceCheck) {
    fs::create_directories(cache);
    fs::copy_file(publishedGraph, cachedGraph());
    EXPECT_TRUE(loadPublishedVad(cache)->graph());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(loggedLine("VAD: файлы " + repository + " в " + cache.string() +
                           " положены вручную, без списка с хаба — не проверены"));

    fs::copy_file(vadFixtures / "SileroOtherInputNames.onnx", cachedGraph(), fs::copy_options::overwrite_existing);
    const auto before = stored();
    const auto error = lorvane::testing::thrownBy<vokaline::VadError>([&] { (void)loadPublishedVad(cache); });
    EXPECT_EQ(error.kind(), vokaline::VadError::Kind::modelLoadingFailed);
    EXPECT_NE(error.message().find("takes `audio`, `state`, `sr`"), std::string::npos) << error.message();
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(stored(), before);
}

// The program's default detector comes from the published file in the
// default cache, and no request goes to the compiled bundles' repository.
TEST_F(PublishedVad, TheProgramsDefaultDetectorIsThePublishedFile) {
    const auto detector = SpeechEngineHost::makeDefaultDetector();
    ASSERT_TRUE(detector);
    EXPECT_EQ(bytesOf(publishedVadCacheDirectory() / graphName), bytesOf(publishedGraph));
    const std::string bundles = vokaline::repo::remotePath(vokaline::Repo::vad);
    for (const auto& request : hub.requests()) EXPECT_EQ(request.path.find(bundles), std::string::npos) << request.path;
}
