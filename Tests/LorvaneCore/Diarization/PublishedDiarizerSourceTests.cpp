#include "LorvaneCore/Diarization/Diarization.h"
#include "LorvaneCore/Diarization/PublishedDiarizerSource.h"
#include "LorvaneCore/Diarization/SpeakerModelRefusal.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ListedModelFileRefusal.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCacheError.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Speech/WAVWriter.h"
#include "Platform/DescriptionLanguage.h"
#include "Platform/LocalizedDescription.h"
#include "Support/BothLanguageTexts.h"
#include "TestPaths.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Hub/ListedRepository/ListedFileError.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::bothTexts;
namespace fs = std::filesystem;

namespace {

const fs::path graphs = VOKALINE_EXPORTED_DIARIZER_FIXTURES_DIR;
const std::string segmentationRepository(speakerSegmentationRepository);
const std::string segmentationGraph(speakerSegmentationGraph);
const std::string embeddingRepository(speakerEmbeddingRepository);
const std::string embeddingGraph = "voxceleb_resnet34_LM.onnx";

std::string contentsOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The two public exports (small graphs of the same names, shapes and
// operators) served by the test hub with a listing, the embedding's graph
// among the other files its repository holds.
class PublishedDiarizer : public lorvane::testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub.addFileFromDisk(segmentationRepository, segmentationGraph, graphs / "segmentation" / "model.onnx");
        hub.storeAsLargeFile(segmentationRepository, segmentationGraph);
        hub.addFile(segmentationRepository, "README.md", "segmentation");
        hub.addFileFromDisk(embeddingRepository, embeddingGraph, graphs / "embedding" / "model.onnx");
        hub.storeAsLargeFile(embeddingRepository, embeddingGraph);
        hub.addFile(embeddingRepository, "config.yaml", "model: resnet34");
        hub.addFile(embeddingRepository, "avg_model.pt", "weights of another framework");
    }

    PublishedDiarizerSource source(std::optional<std::int64_t> freeBytes = int64_t{1} << 50) {
        return PublishedDiarizerSource(cache, [freeBytes](const fs::path&) { return freeBytes; });
    }
    std::size_t fileRequests(const std::string& repository, const std::string& path) const {
        return hub.requestCount(lorvane::testing::ModelHub::filePath(repository, path));
    }
    std::size_t allFileRequests() const {
        return fileRequests(segmentationRepository, segmentationGraph) +
               fileRequests(embeddingRepository, embeddingGraph);
    }
    fs::path segmentationFile() const { return cache / "segmentation" / segmentationGraph; }
    fs::path embeddingFile() const { return cache / "embedding" / embeddingGraph; }

    // Both graphs put in the cache by hand, as a user without the hub would.
    void placeByHand(const fs::path& segmentation, const fs::path& embedding) {
        fs::create_directories(segmentationFile().parent_path());
        fs::create_directories(embeddingFile().parent_path());
        fs::copy_file(segmentation, segmentationFile());
        fs::copy_file(embedding, embeddingFile());
    }

    // Whether a logged line holds `piece`.
    bool loggedLine(const std::string& piece) const {
        const auto lines = captured.messages();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(piece) != std::string::npos; });
    }

    lorvane::testing::ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    LogCapture captured;
    fs::path cache = models / "cache" / "speaker-diarization-onnx";
};

}  // namespace

// The program's own speaker layer (the default diarizer, its default cache)
// fetches both graphs, labels the recording's two voices, and a second run
// loads them from the cache without a single request.
TEST_F(PublishedDiarizer, TheDefaultDiarizerFetchesBothGraphsAndTellsTheVoicesApart) {
    const std::string samples = contentsOf(graphs / "two-speakers.f32");
    std::vector<float> audio(samples.size() / sizeof(float));
    std::memcpy(audio.data(), samples.data(), audio.size() * sizeof(float));
    lorvane::testing::TemporaryFolder folder;
    WAVWriter writer(folder / "talk.wav", 16000, 1);
    writer.append(audio);
    writer.close();
    // The 300 Hz voice speaks at 1–9 s and 17–21 s, the 1500 Hz one at 11–15 s and 22.5–24.5 s.
    const std::vector<TranscriptWord> words = {
        {"a", 3, 4, 0.9f}, {"b", 12, 13, 0.9f}, {"c", 18, 19, 0.9f}, {"d", 23, 24, 0.9f}};
    const std::vector<SpeakerSpan> expected = {{{0, 0}, "S1"}, {{1, 1}, "S2"}, {{2, 2}, "S1"}, {{3, 3}, "S2"}};

    EXPECT_EQ(Diarization::speakerLayer(words, folder / "talk.wav", DiarizationQuality::fast), expected);
    const fs::path cached = publishedDiarizerCacheDirectory();
    EXPECT_EQ(contentsOf(cached / "segmentation" / segmentationGraph),
              contentsOf(graphs / "segmentation" / "model.onnx"));
    EXPECT_EQ(contentsOf(cached / "embedding" / embeddingGraph), contentsOf(graphs / "embedding" / "model.onnx"));
    EXPECT_EQ(fileRequests(embeddingRepository, "config.yaml") + fileRequests(embeddingRepository, "avg_model.pt"), 0u);

    hub.clearRequests();
    EXPECT_EQ(Diarization::speakerLayer(words, folder / "talk.wav", DiarizationQuality::accurate), expected);
    EXPECT_TRUE(hub.requests().empty());
}

// The size the user is told is what the hub lists for the two files, and
// the disk-space guard names it before anything is fetched.
TEST_F(PublishedDiarizer, TheListedSizeIsShownAndGuardsTheDownload) {
    const auto listed = static_cast<std::int64_t>(fs::file_size(graphs / "segmentation" / "model.onnx") +
                                                  fs::file_size(graphs / "embedding" / "model.onnx"));
    EXPECT_EQ(source().listedDownloadBytes(), listed);

    const auto error = lorvane::testing::thrownBy<SpeechModelCacheError>([&] { (void)source(1024).prepare(); });
    const auto [russian, english] = bothTexts(error);
    const std::string size = formattedByteCount(static_cast<std::uint64_t>(listed), InterfaceLanguage::english);
    EXPECT_NE(english.find("Lorvane needs " + size + " of free disk space to download the speaker models"),
              std::string::npos)
        << english;
    EXPECT_NE(russian.find("чтобы скачать модели разделения говорящих"), std::string::npos) << russian;
    EXPECT_EQ(allFileRequests(), 0u);

    // Once the files are in, their size comes from the listings kept beside them.
    (void)source().prepare();
    hub.clearRequests();
    const lorvane::testing::OfflineSwitch offline;
    EXPECT_EQ(source().listedDownloadBytes(), listed);
    EXPECT_TRUE(hub.requests().empty());
}

// The embedding's graph is the one .onnx file its repository lists, or the
// one a folder filled by hand holds; none or several are refused in both
// languages, naming where they were looked for.
TEST_F(PublishedDiarizer, RefusesAnEmbeddingRepositoryOrFolderWithoutExactlyOneGraph) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        SpeakerModelRefusal::Code code;
        std::vector<std::string> said;  // English and Russian pieces
    } cases[] = {
        {"no graph listed",
         [&] {
             hub.replyOnce(
                 lorvane::testing::ModelHub::listingPath(embeddingRepository),
                 lorvane::testing::ModelHub::Reply::answer(
                     200, R"([{"type":"file","path":"config.yaml","size":15,"oid":")" + std::string(40, 'a') + "\"}]",
                     "application/json"));
         },
         SpeakerModelRefusal::noEmbeddingGraph,
         {"has no .onnx file in the hub repository " + embeddingRepository,
          "нет файла .onnx в репозитории хаба " + embeddingRepository}},
        {"two graphs listed",
         [&] { hub.addFile(embeddingRepository, "model_quantized.onnx", "another graph"); },
         SpeakerModelRefusal::severalEmbeddingGraphs,
         {"which one to load is unclear: model_quantized.onnx, " + embeddingGraph,
          "неясно, какой загружать: model_quantized.onnx, " + embeddingGraph}},
        {"two graphs placed by hand",
         [&] {
             fs::create_directories(cache / "embedding");
             lorvane::testing::writeFile(cache / "embedding" / "a.onnx", "a");
             lorvane::testing::writeFile(cache / "embedding" / "b.onnx", "b");
         },
         SpeakerModelRefusal::severalEmbeddingGraphs,
         {"in the folder " + (cache / "embedding").string() + ", and which one to load is unclear: a.onnx, b.onnx",
          "в папке " + (cache / "embedding").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache);
        c.arrange();
        const auto refusal = lorvane::testing::thrownBy<SpeakerModelRefusal>([&] { (void)source().prepare(); });
        EXPECT_EQ(refusal.code(), c.code);
        const auto [russian, english] = bothTexts(refusal);
        EXPECT_NE(english.find(c.said[0]), std::string::npos) << english;
        EXPECT_NE(russian.find(c.said[1]), std::string::npos) << russian;
        EXPECT_EQ(allFileRequests(), 0u);
    }
}

// A cached graph damaged in place (its size unchanged) fails the check before
// the load and is fetched once more; the other graph is not fetched again.
// When the hub keeps sending damaged bytes, the refusal stands and nothing of
// it takes the file's place.
TEST_F(PublishedDiarizer, ADamagedGraphIsFetchedAgainAndNothingElseChanges) {
    (void)source().prepare();
    const std::string segmentationBefore = contentsOf(segmentationFile());
    const auto segmentationTime = fs::last_write_time(segmentationFile());
    std::string damaged = contentsOf(embeddingFile());
    damaged[damaged.size() / 2] ^= 0x5a;
    lorvane::testing::writeFile(embeddingFile(), damaged);

    hub.clearRequests();
    (void)source().prepare();
    EXPECT_EQ(contentsOf(embeddingFile()), contentsOf(graphs / "embedding" / "model.onnx"));
    EXPECT_EQ(fileRequests(embeddingRepository, embeddingGraph), 1u);
    EXPECT_EQ(fileRequests(segmentationRepository, segmentationGraph), 0u);
    EXPECT_TRUE(loggedLine("Диаризация: проверка " + embeddingRepository + " не прошла"));

    lorvane::testing::writeFile(embeddingFile(), damaged);
    hub.replyAlways(lorvane::testing::ModelHub::filePath(embeddingRepository, embeddingGraph),
                    {200, damaged, "application/octet-stream", std::nullopt, std::nullopt});
    const auto refusal = lorvane::testing::thrownBy<ListedModelFileRefusal>([&] { (void)source().prepare(); });
    EXPECT_EQ(refusal.kind(), vokaline::ListedFileError::Kind::digestMismatch);
    // Named as the speaker model's file, in the language asked for.
    const auto [russian, english] = bothTexts(refusal);
    EXPECT_TRUE(english.starts_with("The speaker model's file " + embeddingGraph +
                                    " is damaged: its contents do not match the hub's listing (expected "))
        << english;
    EXPECT_TRUE(russian.starts_with("Файл модели разделения говорящих " + embeddingGraph +
                                    " повреждён: содержимое не совпадает со списком хаба (ожидалось "))
        << russian;
    EXPECT_FALSE(fs::exists(embeddingFile()));
    EXPECT_EQ(contentsOf(segmentationFile()), segmentationBefore);
    EXPECT_EQ(fs::last_write_time(segmentationFile()), segmentationTime);
}

// A download cut inside the embedding's graph heals by itself on the next
// call: the cut file is fetched once, the segmentation's graph that had
// arrived is not fetched again.
TEST_F(PublishedDiarizer, ACutDownloadHealsOnTheNextCall) {
    expectHealsAfterCutOff(embeddingRepository, embeddingGraph, [&] { (void)source().prepare(); });
}

// Graphs placed by hand are used without asking the hub, said so in the log,
// after the runtime's reading and the operator and shape checks, whose
// refusals name the file or both widths in both languages.
TEST_F(PublishedDiarizer, GraphsPlacedByHandAreCheckedByTheirOperatorsAndShapes) {
    placeByHand(graphs / "segmentation" / "model.onnx", graphs / "embedding" / "model.onnx");
    const auto models = source().prepare();
    EXPECT_TRUE(models.segmentationModel && models.exportedEmbedding);
    EXPECT_FALSE(models.pldaRhoModel);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(loggedLine("положены вручную, без списка с хаба — не проверены"));

    lorvane::testing::TemporaryFolder damaged;
    const fs::path cutShort = damaged / "model.onnx";
    fs::copy_file(graphs / "segmentation" / "model.onnx", cutShort);
    fs::resize_file(cutShort, fs::file_size(cutShort) / 2);
    const struct {
        const char* name;
        fs::path segmentation, embedding;
        SpeakerModelRefusal::Code code;
        std::string english, russian;
    } cases[] = {
        {"a graph cut short", cutShort, graphs / "embedding" / "model.onnx", SpeakerModelRefusal::unrunnableGraph,
         "The speaker model's file model.onnx is not a readable ONNX graph: it is damaged, cut short or malformed",
         "Файл модели разделения говорящих model.onnx не читается как граф ONNX: он повреждён, обрезан или составлен "
         "с ошибками"},
        {"an operator the runtime lacks", graphs / "variants" / "segmentation-unknown-op.onnx",
         graphs / "embedding" / "model.onnx", SpeakerModelRefusal::unknownOperators,
         "The speaker model's file model.onnx uses operators this build cannot run: ",
         "Файл модели разделения говорящих model.onnx использует операции, которых эта сборка не умеет выполнять: "},
        {"an embedding of another width", graphs / "segmentation" / "model.onnx",
         graphs / "variants" / "embedding-width-192.onnx", SpeakerModelRefusal::unusableGraph,
         "The downloaded speaker model cannot be used: ", "Скачанная модель разделения говорящих не годится: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache);
        placeByHand(c.segmentation, c.embedding);
        const auto refusal = lorvane::testing::thrownBy<SpeakerModelRefusal>([&] { (void)source().prepare(); });
        EXPECT_EQ(refusal.code(), c.code);
        const auto [russian, english] = bothTexts(refusal);
        EXPECT_TRUE(english.starts_with(c.english)) << english;
        EXPECT_TRUE(russian.starts_with(c.russian)) << russian;
    }
}
