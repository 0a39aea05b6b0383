/*
 * Runs the console transcription end to end through ConsoleExportRun, over a small copy of the
 * recognizer's export served by the test hub. Construction copies short.wav and makes any speaker
 * pass throw. run() writes a JSON export to `out`, and transcribedWords() reads it back for
 * comparison with stored reference words. Hub request counts show which files were fetched, and
 * the cache folder shows what was kept. Cases cover a first run and a cached rerun, damaged cache
 * or listing, a hub sending too much, parts that do not fit, and graphs the runtime cannot read or
 * run, each refusal checked in Russian and English.
 */
#include "ConsoleExportRun.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Speech/ParakeetExportSource.h"
#include "Platform/DescriptionLanguage.h"
#include "Platform/Files/Folders.h"
#include "Support/LatinWords.h"
#include "TestPaths.h"
#include "Transcript/TranscriptFixtures.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/Hub/ListedRepository/ListedRepository.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

namespace fs = std::filesystem;

// The repository name under which the hub serves the export. fileRequests and listingRequests
// build their paths from it.
const std::string repository(parakeetExportRepository);
// The fixtures folder holds export, variants, audio and expected. Its location comes from the
// build's VOKALINE_PARAKEET_EXPORT_DIR.
const fs::path fixtures = VOKALINE_PARAKEET_EXPORT_DIR;

// The defaulted equality compares text, start and end exactly, so the times must equal the
// reference's doubles bit for bit. operator<< lets gtest print words that differ.
struct Word {
    std::string text;
    double start = 0;
    double end = 0;
    friend bool operator==(const Word&, const Word&) = default;
    friend std::ostream& operator<<(std::ostream& stream, const Word& word) {
        return stream << word.text << " " << word.start << "–" << word.end;
    }
};

// The words the numpy copy of the whole road gives for a recording.
std::vector<Word> expectedWords(const std::string& name) {
    // The reference files use the keys word, startTime and endTime, while the program's export
    // uses text, startSeconds and endSeconds. Both are mapped into Word so they can be compared.
    std::ifstream stream(fixtures / "expected" / (name + ".json"));
    const auto json = nlohmann::json::parse(stream);
    std::vector<Word> words;
    for (const auto& word : json.at("words"))
        words.push_back({word.at("word"), word.at("startTime"), word.at("endTime")});
    return words;
}

// Runs transcribing short.wav into a JSON export, with no speaker pass.
class ConsoleRecognizerExport : public testing::ConsoleExportRun {
protected:
    // A diarizer factory that throws means any run trying a speaker pass would fail. A status of 0
    // therefore shows none was attempted.
    ConsoleRecognizerExport() {
        fs::copy_file(fixtures / "audio" / "short.wav", folder_ / "short.wav");
        services_.makeDiarizer = [](const vokaline::OfflineDiarizerConfig&) -> std::unique_ptr<SpeakerDiarizer> {
            throw std::runtime_error("no speakers in these runs");
        };
    }

    void serve(const fs::path& folder) { serveRecognizer(folder); }

    // The export is named after the recording, so this run writes out/short.json.
    int run() { return runConsole(folder_ / "short.wav", {"--json", "--out", (folder_ / "out").string()}); }

    // Reads this run's export. Callers delete the previous one first so a stale file cannot pass.
    std::vector<Word> transcribedWords() {
        std::ifstream stream(folder_ / "out" / "short.json");
        const auto json = nlohmann::json::parse(stream);
        std::vector<Word> words;
        for (const auto& word : json.at("words"))
            words.push_back({word.at("text"), word.at("startSeconds"), word.at("endSeconds")});
        return words;
    }

    // The engine's cache folder, where the listing, the downloaded files and their packed weights
    // end up.
    fs::path cache() const { return parakeetExportCacheDirectory(); }
    // Counts hub requests for one file of the repository since the last clearRequests.
    std::size_t fileRequests(const std::string& name) const {
        return hub.requestCount(testing::ModelHub::filePath(repository, name));
    }
    std::size_t listingRequests() const { return hub.requestCount(testing::ModelHub::listingPath(repository)); }
};

// A copy of a folder's files, links followed (the variants link the files
// they share with the export).
fs::path copiedFolder(const fs::path& source, const fs::path& folder) {
    // Only the top level is copied. copy_file copies contents even through links, and
    // overwrite_existing lets the same destination be filled again.
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(source))
        fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
    return folder;
}

// A copy of the export with one file changed by `change`.
fs::path changedExport(const fs::path& folder, const std::string& file,
                       const std::function<void(const fs::path&)>& change) {
    // The change applies to the copy, so the shared fixtures stay intact for the other cases.
    copiedFolder(fixtures / "export", folder);
    change(folder / file);
    return folder;
}

// The default precision is int8, so the first run fetches the int8 encoder, the joint, the
// vocabulary and the config once each, and never the float encoder's data.
TEST_F(ConsoleRecognizerExport, TranscribesAsTheReferenceDoesThenRunsFromTheCacheWithoutARequest) {
    serve(fixtures / "export");
    ASSERT_EQ(run(), 0) << errors_;
    EXPECT_EQ(transcribedWords(), expectedWords("short"));
    for (const char* name : {"encoder-model.int8.onnx", "decoder_joint-model.onnx", "vocab.txt", "config.json"})
        EXPECT_EQ(fileRequests(name), 1u) << name;
    EXPECT_EQ(fileRequests("encoder-model.onnx.data"), 0u) << "the float encoder is not fetched";
    EXPECT_TRUE(fs::exists(cache() / vokaline::ListedRepository::listingFileName));
    // The packed weights kept beside the files, which the check before the
    // next load passes over.
    for (const char* name : {"encoder-model.int8.onnx.packed", "decoder_joint-model.onnx.packed"})
        EXPECT_TRUE(fs::is_regular_file(cache() / name)) << name;

    // The rerun starts from a clean request log and no output file. An empty log then proves that
    // everything came from the cache.
    hub.clearRequests();
    fs::remove(folder_ / "out" / "short.json");
    ASSERT_EQ(run(), 0) << errors_;
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(transcribedWords(), expectedWords("short"));
}

// A cached file that no longer matches the listing, or a listing that lies
// once, is refused and fetched again; the transcript is the reference's and
// the library's records are not touched.
TEST_F(ConsoleRecognizerExport, DamageIsRefusedAndFetchedAgainWithoutTouchingTheLibrary) {
    serve(fixtures / "export");
    // The program's library, where the engine's data folder puts it.
    const fs::path library = platform::folders::dataHome() / APP_SUPPORT_DIR_NAME / TRANSCRIPTS_DIR_NAME;
    // One saved transcript gives the library some content. After each damaged run, its file names
    // and contents must still match.
    TranscriptStore store(library);
    store.save(testing::makeTranscript({testing::word("раньше", 0, 1)}), std::nullopt, RecordOrigin::local);
    const auto libraryFiles = [&] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(library))
            files[entry.path().filename().string()] = testing::readFile(entry.path());
        return files;
    };
    const auto libraryBefore = libraryFiles();
    // The true listing is fetched directly, as the base for the lying one below.
    const std::string truth =
        vokaline::DownloadUtils::fetchWithAuth(hub.baseURL() + testing::ModelHub::listingPath(repository)).body;

    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string refetched;
        // When false, the file is expected twice along with two listing fetches, instead of one
        // fetch and no vocabulary fetch.
        bool onlyThatFile = true;
    };
    const Case cases[] = {
        {"a truncated encoder", [&] { fs::resize_file(cache() / "encoder-model.int8.onnx", 1000); },
         "encoder-model.int8.onnx"},
        {"a decoder whose bytes changed",
         [&] {
             // Overwriting one byte in place keeps the size unchanged, so only a content check can
             // catch this damage.
             std::fstream stream(cache() / "decoder_joint-model.onnx", std::ios::in | std::ios::out | std::ios::binary);
             stream.seekp(20'000);
             stream.put('\x7f');
         },
         "decoder_joint-model.onnx"},
        {"a listing that lies about the encoder's size",
         [&] {
             // Clearing the cache forces a full download. The lying listing is served only once,
             // so the first encoder download is refused and the retry uses a fresh, true listing.
             fs::remove_all(cache());
             nlohmann::json listing = nlohmann::json::parse(truth);
             for (auto& entry : listing)
                 if (entry["path"] == "encoder-model.int8.onnx") entry["lfs"]["size"] = 1'000'000;
             hub.replyOnce(testing::ModelHub::listingPath(repository),
                           testing::ModelHub::Reply::answer(200, listing.dump(), "application/json"));
         },
         "encoder-model.int8.onnx", false},
    };
    // A clean first run fills the cache that each case then damages.
    ASSERT_EQ(run(), 0) << errors_;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        test.damage();
        hub.clearRequests();
        fs::remove(folder_ / "out" / "short.json");
        ASSERT_EQ(run(), 0) << errors_;
        EXPECT_EQ(transcribedWords(), expectedWords("short"));
        if (test.onlyThatFile) {
            EXPECT_EQ(fileRequests(test.refetched), 1u);
            // The vocabulary was never damaged, so it must not be fetched again.
            EXPECT_EQ(fileRequests("vocab.txt"), 0u) << "only what was damaged is fetched";
        } else {
            EXPECT_EQ(fileRequests(test.refetched), 2u) << "refused once, then fetched against a fresh listing";
            EXPECT_EQ(listingRequests(), 2u);
        }
        EXPECT_EQ(libraryFiles(), libraryBefore);
    }
}

// A hub that keeps sending more bytes than its listing gives for a file: the
// refusal names the speech model's file in the language asked for.
TEST_F(ConsoleRecognizerExport, AFileTheHubKeepsSendingDamagedIsRefusedInBothLanguages) {
    // The listing claims 4096 bytes for the encoder, while the hub sends the real, longer file.
    serve(fixtures / "export");
    const std::string listingPath = testing::ModelHub::listingPath(repository);
    nlohmann::json listing =
        nlohmann::json::parse(vokaline::DownloadUtils::fetchWithAuth(hub.baseURL() + listingPath).body);
    for (auto& entry : listing)
        if (entry["path"] == "encoder-model.int8.onnx") entry["lfs"]["size"] = 4096;
    const std::pair<platform::DescriptionLanguage, std::string> languages[] = {
        {platform::DescriptionLanguage::russian,
         "Ошибка: Файл модели распознавания encoder-model.int8.onnx повреждён: по списку хаба в нём 4096 байт, а хаб "
         "прислал больше"},
        {platform::DescriptionLanguage::english,
         "The speech model's file encoder-model.int8.onnx is damaged: the hub lists 4096 bytes but sent more"},
    };
    for (const auto& [language, text] : languages) {
        // Two lying listings are queued because a refused download is retried against a fresh
        // listing. With both lying, the refusal is final and the run exits 1.
        for (int listed = 0; listed < 2; ++listed)
            hub.replyOnce(listingPath, testing::ModelHub::Reply::answer(200, listing.dump(), "application/json"));
        platform::setDescriptionLanguage(language);
        EXPECT_EQ(run(), 1);
        EXPECT_NE(errors_.find(text), std::string::npos) << errors_;
        EXPECT_EQ(errors_.find("Speech model"), std::string::npos) << errors_;
        // Clearing the cache makes the next language's run download again and meet the same
        // refusal.
        fs::remove_all(cache());
    }
    // Resets the language after the loop so later tests run in English.
    platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
}

// Each variant must be refused with its own message in both languages. The second language's run
// reuses the cache filled by the first one, and the cache is cleared only after both.
TEST_F(ConsoleRecognizerExport, AModelThatCannotBeUsedIsRefusedInBothLanguages) {
    struct Case {
        const char* variant;
        std::string russian;
        std::string english;
    };
    testing::TemporaryFolder changed;
    // An operator the runtime lacks, named in the graph in place of the LSTM layers'.
    const fs::path unknownOperator =
        changedExport(changed / "operator", "decoder_joint-model.onnx", [](const fs::path& file) {
            // Each "LSTM" becomes "LSTQ" with the same length, so the file still parses as a graph
            // but names an operator the runtime lacks. Searching on from `at` does not find the
            // changed text again.
            std::string bytes = testing::readFile(file);
            for (auto at = bytes.find("LSTM"); at != std::string::npos; at = bytes.find("LSTM", at))
                bytes[at + 3] = 'Q';
            testing::writeFile(file, bytes);
        });
    // Float weights whose file ends before the graph's last tensor.
    const fs::path shortWeights =
        changedExport(changed / "weights", "encoder-model.onnx.data",
                      [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); });
    const Case cases[] = {
        {"operator",
         "Файл модели распознавания decoder_joint-model.onnx использует операции, которых эта сборка не умеет "
         "выполнять: LSTQ",
         "The speech model's file decoder_joint-model.onnx uses operators this build cannot run: LSTQ"},
        {"weights",
         "Ошибка: Файл весов рядом с графом модели распознавания encoder-model.onnx не годится (его нет, он вне папки "
         "графа или короче, чем указано в графе)\n",
         "The speech model's weights file beside its graph encoder-model.onnx cannot be used (it is missing, outside "
         "the graph's folder or shorter than the graph says)\n"},
        {"joint-width",
         "Части скачанной модели распознавания не подходят друг к другу: ширина кадра у входа «encoder_outputs» в "
         "decoder_joint-model.onnx — 40, а у выхода «encoder» в encoder-model.int8.onnx — 32",
         "The parts of the downloaded speech model do not fit together: decoder_joint-model.onnx input "
         "'encoder_outputs' frame width is 40, but encoder-model.int8.onnx output 'encoder' frame width is 32"},
        {"no-blank",
         "Словарь модели распознавания vocab.txt не годится (последней в нём должна идти строка «<blk>»): нет строки "
         "«<blk>»",
         "The speech model's vocabulary vocab.txt cannot be used (it must end with the \"<blk>\" line): no \"<blk>\" "
         "line"},
        {"blank-not-last",
         "Словарь модели распознавания vocab.txt не годится (последней в нём должна идти строка «<blk>»): строка "
         "«<blk>» стоит 1-й из 41, а не последней",
         "The speech model's vocabulary vocab.txt cannot be used (it must end with the \"<blk>\" line): \"<blk>\" is "
         "on line 1, not on the last line (41)"},
        // A vocabulary one piece short ends with "<blk>" as it should: what
        // is wrong is its count against the joint's token outputs.
        {"vocab-count",
         "Части скачанной модели распознавания не подходят друг к другу: в словаре vocab.txt 40 строк вместе с "
         "«<blk>», "
         "а выход «outputs» в decoder_joint-model.onnx даёт 41 выход для токенов (46 выходов без 5 длительностей)",
         "The parts of the downloaded speech model do not fit together: vocab.txt has 40 pieces with the blank, but "
         "decoder_joint-model.onnx output 'outputs' gives 41 token outputs (46 logits less 5 durations)"},
        // A joint that declares its logits but gives one fewer is refused at
        // the transcription as one that declares one fewer is at the load.
        {"joint-gives-fewer",
         "Части скачанной модели распознавания не подходят друг к другу: в словаре vocab.txt 41 строка вместе с "
         "«<blk>», а выход «outputs» в decoder_joint-model.onnx даёт 40 выходов для токенов (45 выходов без 5 "
         "длительностей)",
         "The parts of the downloaded speech model do not fit together: vocab.txt has 41 pieces with the blank, but "
         "decoder_joint-model.onnx output 'outputs' gives 40 token outputs (45 logits less 5 durations)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.variant);
        const std::string variant = test.variant;
        // The operator and weights cases use the exports changed above. The other cases copy a
        // prepared variant folder of the same name.
        serve(variant == "operator"  ? unknownOperator
              : variant == "weights" ? shortWeights
                                     : copiedFolder(fixtures / "variants" / variant, changed / variant));
        // The short weights belong to the float encoder, which an int8 run never fetches, so that
        // case alone runs in float32.
        precision_ = variant == "weights" ? SpeechEncoderPrecision::float32 : SpeechEncoderPrecision::int8;
        for (const auto& [language, text] : {std::pair{platform::DescriptionLanguage::russian, test.russian},
                                             std::pair{platform::DescriptionLanguage::english, test.english}}) {
            platform::setDescriptionLanguage(language);
            EXPECT_EQ(run(), 1);
            EXPECT_NE(errors_.find(text), std::string::npos) << errors_;
        }
        platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
        // Clearing the cache makes the next case download its own variant rather than reuse this
        // one.
        fs::remove_all(cache());
    }
}

// An export placed by hand (no listing to check it against) with a graph the
// runtime cannot read, or one that loads and fails as it runs: the refusal
// names the graph's file in the interface language alone, and the runtime's
// English account of it goes to the log.
TEST_F(ConsoleRecognizerExport, AGraphTheRuntimeCannotReadOrRunIsRefusedInTheInterfaceLanguage) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> place;  // fills the cache folder
        std::string russian;
        std::string english;
        std::string logged;  // the start of the runtime's account in the log
    };
    const Case cases[] = {
        {"a joint cut short",
         [](const fs::path& folder) {
             // Half a joint graph can no longer be read as ONNX.
             copiedFolder(fixtures / "export", folder);
             fs::resize_file(folder / "decoder_joint-model.onnx",
                             fs::file_size(folder / "decoder_joint-model.onnx") / 2);
         },
         "Ошибка: Файл модели распознавания decoder_joint-model.onnx не читается как граф ONNX: он повреждён, обрезан "
         "или составлен с ошибками\n",
         "The speech model's file decoder_joint-model.onnx is not a readable ONNX graph: it is damaged, cut short or "
         "malformed\n",
         "ASR: Model \"decoder_joint-model.onnx\": "},
        {"an encoder of other bytes",
         [](const fs::path& folder) {
             copiedFolder(fixtures / "export", folder);
             // 4096 bytes of 0xff stand where the int8 encoder should be.
             testing::writeFile(folder / "encoder-model.int8.onnx", std::string(4096, '\xff'));
         },
         "Ошибка: Файл модели распознавания encoder-model.int8.onnx не читается как граф ONNX: он повреждён, обрезан "
         "или составлен с ошибками\n",
         "The speech model's file encoder-model.int8.onnx is not a readable ONNX graph: it is damaged, cut short or "
         "malformed\n",
         "ASR: Model \"encoder-model.int8.onnx\": "},
        {"a joint whose embedding lacks the blank's row",
         [](const fs::path& folder) { copiedFolder(fixtures / "variants" / "joint-without-blank-row", folder); },
         "Ошибка: Граф модели распознавания decoder_joint-model.onnx сбился при вычислении\n",
         "The speech model's graph decoder_joint-model.onnx failed while running\n",
         "ASR: Model \"decoder_joint-model.onnx\": "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The files are placed straight into the cache with no listing, so nothing is checked
        // against the hub before loading.
        test.place(cache());
        for (const auto& [language, text] : {std::pair{platform::DescriptionLanguage::russian, test.russian},
                                             std::pair{platform::DescriptionLanguage::english, test.english}}) {
            platform::setDescriptionLanguage(language);
            // Each run gets its own capture, so only that run's log lines are searched.
            const LogCapture log;
            EXPECT_EQ(run(), 1);
            EXPECT_NE(errors_.find(text), std::string::npos) << errors_;
            // The refusal comes before any transcript is written, so no export file exists.
            EXPECT_FALSE(fs::exists(folder_ / "out" / "short.json"));
            const auto lines = log.messages();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.starts_with(test.logged);
            })) << "the runtime's account is logged";
            // Only the Russian message is checked for Latin words.
            if (language != platform::DescriptionLanguage::russian) continue;
            const auto at = errors_.find("Ошибка: ");
            // Takes the error line from its prefix up to the next newline.
            const std::string line = at == std::string::npos ? "" : errors_.substr(at, errors_.find('\n', at) - at);
            // The only Latin words allowed in the Russian line are the two file names and "ONNX".
            // The runtime's English account must appear only in the log.
            EXPECT_EQ(testing::latinWordsIn(line, {"decoder_joint-model.onnx", "encoder-model.int8.onnx", "ONNX"}),
                      std::vector<std::string>{})
                << line;
        }
        platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
        EXPECT_TRUE(hub.requests().empty()) << "a folder filled by hand is not checked against the hub";
        // Clearing the cache lets the next case place its own files into an empty folder.
        fs::remove_all(cache());
    }
}

}  // namespace
}  // namespace lorvane
