#include "ConsoleExportRun.h"
#include "LorvaneCore/Diarization/PublishedDiarizerSource.h"
#include "LorvaneCore/Diarization/SpeakerDiarizer.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Speech/ParakeetExportSource.h"
#include "Platform/DescriptionLanguage.h"
#include "Platform/Log/StandardError.h"
#include "Support/PseudoTerminal.h"
#include "TestPaths.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;

const fs::path recognizerExport = fs::path(VOKALINE_PARAKEET_EXPORT_DIR) / "export";
const fs::path speakerFixtures = VOKALINE_TWO_SPEAKER_DIARIZATION_DIR;
const fs::path graphVariants = fs::path(VOKALINE_EXPORTED_DIARIZER_FIXTURES_DIR) / "variants";

struct SpeakerTurn {
    std::string speaker;
    double start = 0;
    double end = 0;
};

struct LabelledWord {
    std::string text;
    double start = 0;
    double end = 0;
    std::optional<std::string> speaker;
    friend bool operator==(const LabelledWord&, const LabelledWord&) = default;
    friend std::ostream& operator<<(std::ostream& stream, const LabelledWord& word) {
        return stream << word.text << " " << word.start << "–" << word.end << " " << word.speaker.value_or("-");
    }
};

// The turns the numpy copy of the offline diarizer finds in the recording
// with the fast quality's settings, the console's default.
std::vector<SpeakerTurn> numpyTurns() {
    std::ifstream stream(speakerFixtures / "expected-turns-fast.json");
    const auto expected = nlohmann::json::parse(stream);
    std::vector<SpeakerTurn> turns;
    for (const auto& segment : expected.at("segments"))
        turns.push_back({segment.at("speaker"), segment.at("start"), segment.at("end")});
    return turns;
}

// `words` labelled by `turns`: each word takes the speaker of the turn it
// overlaps most (the earlier on a tie), a word no turn overlaps the speaker
// of the word before it.
std::vector<LabelledWord> labelledBy(std::vector<LabelledWord> words, const std::vector<SpeakerTurn>& turns) {
    std::optional<std::string> current;
    for (auto& word : words) {
        double best = 0;
        for (const auto& turn : turns) {
            const double overlap = std::min(turn.end, word.end) - std::max(turn.start, word.start);
            if (overlap > best) {
                best = overlap;
                current = turn.speaker;
            }
        }
        word.speaker = current;
    }
    return words;
}

// `lorvane --transcribe two-speakers.wav --speakers` over the recognizer's
// public export and the speaker models' public exports (small graphs of their
// names, shapes and operators), all fetched from the test hub with their
// listings.
class ConsoleSpeakers : public testing::ConsoleExportRun {
protected:
    ConsoleSpeakers() {
        fs::copy_file(speakerFixtures / "two-speakers.wav", folder_ / "two-speakers.wav");
        services_.makeDiarizer = defaultSpeakerDiarizerFactory();
        serveRecognizer(recognizerExport);
        serveSegmentation(speakerFixtures / "segmentation" / "onnx" / "model.onnx");
        serveEmbedding(speakerFixtures / "embedding" / "voxceleb_resnet34_LM.onnx");
    }

    int run() {
        return runConsole(folder_ / "two-speakers.wav", {"--speakers", "--json", "--out", (folder_ / "out").string()});
    }

    // The words of the JSON export, each with the speaker its spans give it.
    std::vector<LabelledWord> exportedWords() const {
        std::ifstream stream(folder_ / "out" / "two-speakers.json");
        const auto transcript = nlohmann::json::parse(stream);
        std::vector<LabelledWord> words;
        for (const auto& word : transcript.at("words"))
            words.push_back({word.at("text"), word.at("startSeconds"), word.at("endSeconds"), std::nullopt});
        for (const auto& span : transcript.at("speakers"))
            for (int64_t i = span.at("wordRange").at("first"); i <= span.at("wordRange").at("last"); ++i)
                words.at(static_cast<size_t>(i)).speaker = span.at("speakerId").get<std::string>();
        return words;
    }
};

// Each speaker talks once quietly and once loudly, so the segmentation's
// local speakers swap halfway through and only the clustering of the
// embeddings joins each speaker's turns. Every word carries the speaker the
// numpy copy's four turns (S1, S2, S1, S2) give it, and the log counts the
// numpy copy's turns and voices.
TEST_F(ConsoleSpeakers, LabelsTheWordsWithTheTurnsOfTheNumpyPipeline) {
    const LogCapture log;
    ASSERT_EQ(run(), 0) << errors_;

    const auto words = exportedWords();
    const auto turns = numpyTurns();
    ASSERT_EQ(turns.size(), 4u);
    const auto expected = labelledBy(words, turns);
    EXPECT_EQ(words, expected);
    // The words reach into every turn, so the labels follow all four.
    for (const auto& turn : turns)
        EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                                [&](const LabelledWord& word) {
                                    return word.start >= turn.start && word.end <= turn.end &&
                                           word.speaker == turn.speaker;
                                }))
            << turn.speaker << " " << turn.start;
    const auto lines = log.messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Диаризация (fast): 4 интервалов, 2 голоса за ");
    }));
}

// A graph that leaves the width of an output open and gives another width
// than the stages read is refused at the run with the refusal of a graph that
// declares it, in the language asked for, and no transcript is written; so is
// a graph that loads and fails as it runs, named in the interface language.
TEST_F(ConsoleSpeakers, AGraphGivingOtherWidthsOrFailingAsItRunsIsRefusedInBothLanguages) {
    const auto cache = [] { return publishedDiarizerCacheDirectory(); };
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string russian;
        std::string english;
    };
    const std::string segmentationFile = (cache() / "segmentation" / speakerSegmentationGraph).string();
    const std::string embeddingFile = (cache() / "embedding" / "voxceleb_resnet34_LM.onnx").string();
    const Case cases[] = {
        {"five classes", [&] { serveSegmentation(graphVariants / "segmentation-open-5.onnx"); },
         "Ошибка: Скачанная модель разделения говорящих не годится: У графа сегментации " + segmentationFile +
             " в «logits» 5 классов на кадр, а разбор наборов говорящих читает 7",
         "The downloaded speaker model cannot be used: Segmentation graph " + segmentationFile +
             " has 5 classes per frame in `logits`; the powerset decoding reads 7"},
        {"embeddings of 192", [&] { serveEmbedding(graphVariants / "embedding-open-192.onnx"); },
         "Ошибка: Скачанная модель разделения говорящих не годится: У графа модели голосов " + embeddingFile +
             " в «embs» 192 значения, а кластеризация читает 256",
         "The downloaded speaker model cannot be used: Speaker-embedding graph " + embeddingFile +
             " has 192 values in `embs`; the clustering reads 256"},
        {"an embedding failing as it runs", [&] { serveEmbedding(graphVariants / "embedding-fails-running.onnx"); },
         "Ошибка: Граф модели разделения говорящих voxceleb_resnet34_LM.onnx сбился при вычислении\n",
         "The speaker model's graph voxceleb_resnet34_LM.onnx failed while running\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        test.serve();
        for (const auto& [language, text] : {std::pair{platform::DescriptionLanguage::russian, test.russian},
                                             std::pair{platform::DescriptionLanguage::english, test.english}}) {
            platform::setDescriptionLanguage(language);
            EXPECT_EQ(run(), 1);
            EXPECT_NE(errors_.find(text), std::string::npos) << errors_;
            EXPECT_FALSE(fs::exists(folder_ / "out" / "two-speakers.json"));
        }
        platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
        fs::remove_all(cache());
        serveSegmentation(speakerFixtures / "segmentation" / "onnx" / "model.onnx");
        serveEmbedding(speakerFixtures / "embedding" / "voxceleb_resnet34_LM.onnx");
    }
}

// The first run fetches the speaker models from the hub: the progress line
// shows their bytes and then the check of their two files, before the
// diarization's percentages. The next run finds them and only checks them.
TEST_F(ConsoleSpeakers, TheSpeakerModelsFetchShowsItsBytesAndThenItsCheck) {
    using namespace std::chrono_literals;
    services_.clock = [now = std::chrono::steady_clock::time_point()]() mutable { return now += 1s; };
    const std::vector<std::string> switches = {"--speakers", "--json", "--out", (folder_ / "out").string()};
    const auto total = fs::file_size(speakerFixtures / "segmentation" / "onnx" / "model.onnx") +
                       fs::file_size(speakerFixtures / "embedding" / "voxceleb_resnet34_LM.onnx");
    const std::string size = formattedByteCount(total, InterfaceLanguage::russian);

    ASSERT_EQ(runConsole(folder_ / "two-speakers.wav", switches), 0) << errors_;
    size_t at = 0;
    for (const std::string& line : std::vector<std::string>{
             "\rРазделяю говорящих  …", "\rСкачиваю модели говорящих: 0 МБ из " + size,
             "\rСкачиваю модели говорящих: " + size + " из " + size, "\rПроверяю модели говорящих: 1 из 2 файлов",
             "\rПроверяю модели говорящих: 2 из 2 файлов", "\rРазделяю говорящих   "}) {
        const size_t found = errors_.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << errors_;
        at = found + line.size();
    }

    ASSERT_EQ(runConsole(folder_ / "two-speakers.wav", switches), 0) << errors_;
    EXPECT_EQ(errors_.find("Скачиваю модели говорящих"), std::string::npos) << errors_;
    EXPECT_LT(errors_.find("\rПроверяю модели говорящих: 2 из 2 файлов"), errors_.find("\rРазделяю говорящих   "))
        << errors_;
}

// Where a log line starts in a row of standard error: the program's log
// ("[16:55:22] "), the speech package's warnings ("[16:55:22.125] [WARN] ")
// and its profiling lines ("[Profiling] "); none when the row has none.
std::optional<size_t> logLineStart(const std::string& row) {
    static const std::regex start(R"(\[\d\d:\d\d:\d\d(\.\d\d\d)?\] |\[Profiling\] )");
    std::smatch match;
    if (!std::regex_search(row, match, start)) return std::nullopt;
    return static_cast<size_t>(match.position(0));
}

// The log lines a run writes while its progress line stands (the import's,
// the speaker models' fetch, the diarizer's profiling lines) never share a
// row with it. On a terminal the progress line makes way and comes back below
// them; in a file each keeps a line of its own.
TEST_F(ConsoleSpeakers, LogLinesNeverJoinTheProgressLine) {
    const std::vector<std::string> switches = {"--speakers", "--json", "--out", (folder_ / "out").string()};
    standardError_ = &platform::StandardError::shared();

    testing::PseudoTerminal terminal;
    {
        const testing::StandardErrorRedirection onTerminal(terminal.terminal());
        EXPECT_EQ(runConsole(folder_ / "two-speakers.wav", switches), 0);
    }
    const std::string shown = terminal.readUpToMarker();

    const fs::path file = folder_ / "errors.txt";
    {
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor, 0);
        const testing::StandardErrorRedirection inFile(descriptor);
        ::close(descriptor);
        EXPECT_EQ(runConsole(folder_ / "two-speakers.wav", switches), 0);
    }
    const std::string written = testing::readFile(file);

    for (const auto& [name, rows] :
         {std::pair{"terminal", testing::screenRows(shown)}, std::pair{"file", testing::screenRows(written)}}) {
        int logLines = 0, profilingLines = 0;
        for (const auto& row : rows) {
            const auto start = logLineStart(row);
            if (!start) continue;
            EXPECT_EQ(*start, 0u) << name << ": " << row;
            ++logLines;
            if (row.starts_with("[Profiling] ")) ++profilingLines;
        }
        EXPECT_GT(logLines, profilingLines) << name;
        EXPECT_GT(profilingLines, 0) << name;
    }
    for (const auto& [name, text] : {std::pair{"terminal", shown}, std::pair{"file", written}})
        EXPECT_NE(text.find("\rРазделяю говорящих"), std::string::npos) << name << ": the progress line showed\n"
                                                                        << text;
    // On the terminal the progress line comes back below a log line.
    EXPECT_TRUE(std::regex_search(shown, std::regex("\r\n(Извлекаю звук|Распознаю речь|Разделяю говорящих)"))) << shown;
}

}  // namespace
}  // namespace lorvane
