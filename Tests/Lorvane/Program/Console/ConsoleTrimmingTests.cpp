#include "ConsoleExportRun.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Speech/WAVWriter.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Shared/AudioConverter.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;

const fs::path pauseRecognizerExport = fs::path(VOKALINE_PARAKEET_EXPORT_DIR) / "export";
const fs::path pauseSpeakerFixtures = VOKALINE_TWO_SPEAKER_DIARIZATION_DIR;
const fs::path publishedSileroGraph = LORVANE_PUBLISHED_SILERO_GRAPH;

// The recognizer's short recording (6.4 s of a synthetic voice), 20 s of
// digital silence, and the recording again: 32.8 s, 12.8 s of them voice.
constexpr double silenceStart = 6.4, silenceEnd = 26.4;

struct PauseWord {
    std::string text;
    double start = 0;
    double end = 0;
};

// `lorvane --transcribe` with the program's own detector, and the three
// public models on the test hub: the recognizer's export, the speaker
// models' exports and the voice activity model's file.
class ConsoleTrimming : public testing::ConsoleExportRun {
protected:
    ConsoleTrimming() {
        makeDetector_ = &SpeechEngineHost::makeDefaultDetector;
        serveRecognizer(pauseRecognizerExport);
        serveSegmentation(pauseSpeakerFixtures / "segmentation" / "onnx" / "model.onnx");
        serveEmbedding(pauseSpeakerFixtures / "embedding" / "voxceleb_resnet34_LM.onnx");
        servePublishedVad(publishedSileroGraph);

        const auto voice =
            vokaline::AudioConverter().resampleAudioFile(pauseRecognizerExport.parent_path() / "audio" / "short.wav");
        WAVWriter writer(folder_ / "pause.wav", 16000, 1);
        writer.append(voice);
        writer.append(std::vector<float>(static_cast<size_t>((silenceEnd - silenceStart) * 16000), 0.0f));
        writer.append(voice);
        writer.close();
    }

    int run() { return runConsole(folder_ / "pause.wav", {"--json", "--out", (folder_ / "out").string()}); }

    std::vector<PauseWord> transcribedWords() const {
        std::ifstream stream(folder_ / "out" / "pause.json");
        const auto json = nlohmann::json::parse(stream);
        std::vector<PauseWord> words;
        for (const auto& word : json.at("words"))
            words.push_back({word.at("text"), word.at("startSeconds"), word.at("endSeconds")});
        return words;
    }

    std::size_t requestsBelow(const std::string& repository) const {
        const auto requests = hub.requests();
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
            return request.path.find("/" + repository + "/") != std::string::npos;
        }));
    }

    // The first logged line that matches `pattern`, its groups.
    static std::smatch loggedMatch(const std::vector<std::string>& lines, const std::regex& pattern) {
        for (const auto& line : lines) {
            std::smatch match;
            if (std::regex_match(line, match, pattern)) return match;
        }
        ADD_FAILURE() << "no log line matches";
        return {};
    }
};

// The detector is fetched once and trims the 20 s pause: the recognizer
// hears less than the recording holds, no word lies in the pause, and no
// request goes to the compiled bundles' repository. The second run asks the
// hub nothing for the detector.
TEST_F(ConsoleTrimming, TheDetectorIsFetchedOnceAndThePauseIsNotRecognised) {
    const std::string bundles = vokaline::repo::remotePath(vokaline::Repo::vad);
    const std::string detectorRepository(publishedVadRepository);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first run" : "second run");
        const LogCapture log;
        hub.clearRequests();
        ASSERT_EQ(run(), 0) << errors_;
        const auto lines = log.messages();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.starts_with("VAD: загружен за "); }));
        const auto trimmed = loggedMatch(lines, std::regex(R"(VAD: речи ([\d.]+) с из 32\.8 с, вырезано (\d+)% .*)"));
        ASSERT_EQ(trimmed.size(), 3u);
        EXPECT_LT(std::stod(trimmed[1]), 13.5);
        const auto heard = loggedMatch(lines, std::regex(R"(ASR: ([\d.]+) с звука за .*)"));
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_LT(std::stod(heard[1]), 13.5) << "the recognizer heard the pause";

        const auto words = transcribedWords();
        EXPECT_TRUE(
            std::any_of(words.begin(), words.end(), [](const PauseWord& word) { return word.end < silenceStart; }));
        EXPECT_TRUE(
            std::any_of(words.begin(), words.end(), [](const PauseWord& word) { return word.start > silenceEnd; }));
        for (const auto& word : words)
            EXPECT_FALSE(word.end > silenceStart + 0.5 && word.start < silenceEnd - 0.5)
                << word.text << " " << word.start << "–" << word.end;

        EXPECT_EQ(requestsBelow(bundles), 0u);
        EXPECT_EQ(requestsBelow(detectorRepository), pass == 0 ? 2u : 0u) << "a listing and the file, once";
        fs::remove(folder_ / "out" / "pause.json");
    }
}

}  // namespace
}  // namespace lorvane
