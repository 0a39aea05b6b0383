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

std::vector<Turn> numpyTurns() {
    std::ifstream stream(twoSpeakerFixtures / "expected-turns.json");
    const auto expected = nlohmann::json::parse(stream);
    std::vector<Turn> turns;
    for (const auto& segment : expected.at("segments"))
        turns.push_back({segment.at("speaker"), segment.at("start").get<float>(), segment.at("end").get<float>()});
    return turns;
}

}  // namespace

// The offline diarizer over published-shape graphs whose segmentation follows
// the signal's level and whose embedding follows its pitch, with no PLDA
// model. Each speaker talks once quietly and once loudly, so the
// segmentation's local speakers swap halfway through the recording and only
// the clustering of the embeddings joins each speaker's turns; the turns,
// labels and times alike, are those of the numpy copy of the pipeline.
TEST(TwoSpeakerDiarization, TheOfflineDiarizerFindsTheTurnsOfItsNumpyCopy) {
    OfflineDiarizerModels models;
    models.segmentationModel =
        ExportedDiarizerGraphs::loadSegmentation(twoSpeakerFixtures / "segmentation" / "onnx" / "model.onnx");
    models.exportedEmbedding = std::make_shared<ExportedSpeakerEmbedding>(
        ExportedDiarizerGraphs::loadEmbedding(twoSpeakerFixtures / "embedding" / "voxceleb_resnet34_LM.onnx"));
    OfflineDiarizerManager manager({});
    manager.initialize(std::move(models));

    const auto result = manager.process(twoSpeakerFixtures / "two-speakers.wav");
    std::vector<Turn> turns;
    for (const auto& segment : result.segments)
        turns.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    const auto expected = numpyTurns();
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(turns, expected);
}
