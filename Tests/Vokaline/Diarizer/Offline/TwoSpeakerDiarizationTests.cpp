#include "TestPaths.h"
#include "Vokaline/Diarizer/Offline/Core/ExportedDiarizerGraphs.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "Vokaline/Diarizer/Offline/Extraction/ExportedSpeakerEmbedding.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>

#include <gtest/gtest.h>

using namespace vokaline;
namespace fs = std::filesystem;

namespace {

const fs::path twoSpeakerFixtures = VOKALINE_TWO_SPEAKER_DIARIZATION_DIR;

struct Turn {
    std::string speaker;
    float start = 0;
    float end = 0;
    friend bool operator==(const Turn&, const Turn&) = default;
    friend std::ostream& operator<<(std::ostream& stream, const Turn& turn) {
        return stream << turn.speaker << " " << turn.start << "–" << turn.end;
    }
};

// The turns the numpy copy of the pipeline finds with one speaker quality's settings.
std::vector<Turn> numpyTurns(const std::string& quality) {
    std::ifstream stream(twoSpeakerFixtures / ("expected-turns-" + quality + ".json"));
    const auto expected = nlohmann::json::parse(stream);
    std::vector<Turn> turns;
    for (const auto& segment : expected.at("segments"))
        turns.push_back({segment.at("speaker"), segment.at("start").get<float>(), segment.at("end").get<float>()});
    return turns;
}

}  // namespace

// The offline diarizer over published-shape graphs whose segmentation follows
// the signal's level and whose embedding follows its pitch, with no PLDA
// model, with the settings of both speaker qualities (the accurate one steps
// its windows by a second and keeps turns of any length). Each speaker talks
// once quietly and once loudly, so the segmentation's local speakers swap
// halfway through the recording and only the clustering of the embeddings
// joins each speaker's turns; the turns, labels and times alike, are those of
// the numpy copy of the pipeline.
TEST(TwoSpeakerDiarization, TheOfflineDiarizerFindsTheTurnsOfItsNumpyCopy) {
    OfflineDiarizerConfig accurate;
    accurate.segmentation.stepRatio = 0.1;
    accurate.embedding.minSegmentDurationSeconds = 0;
    for (const auto& [quality, config] :
         {std::pair{"fast", OfflineDiarizerConfig{}}, std::pair{"accurate", accurate}}) {
        SCOPED_TRACE(quality);
        OfflineDiarizerModels models;
        models.segmentationModel =
            ExportedDiarizerGraphs::loadSegmentation(twoSpeakerFixtures / "segmentation" / "onnx" / "model.onnx");
        models.exportedEmbedding = std::make_shared<ExportedSpeakerEmbedding>(
            ExportedDiarizerGraphs::loadEmbedding(twoSpeakerFixtures / "embedding" / "voxceleb_resnet34_LM.onnx"));
        OfflineDiarizerManager manager(config);
        manager.initialize(std::move(models));

        const auto result = manager.process(twoSpeakerFixtures / "two-speakers.wav");
        std::vector<Turn> turns;
        for (const auto& segment : result.segments)
            turns.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
        const auto expected = numpyTurns(quality);
        ASSERT_EQ(expected.size(), 4u);
        EXPECT_EQ(turns, expected);
    }
}
