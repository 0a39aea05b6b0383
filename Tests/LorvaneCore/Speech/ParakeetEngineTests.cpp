/*
 * Exercises ParakeetEngine through two kinds of dependency. EngineHubTest gives it the real
 * Parakeet v3 source, wrapped by RecordingSource and served by a test hub. The fixture also
 * controls a manifest verifier and a free-space guard, including the guard's answer and its call
 * count. Those tests follow prepare through download, verification, one forced refetch, cache
 * reuse and refusals. EngineTest swaps in ScriptedRecognizer, a double that is its own source, to
 * pin transcription behaviour: refusal before loading or during another call, progress clamping,
 * word building, language passing, summary text, warm-up and unload. Results are read from thrown
 * errors, captured log lines and hub requests.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ModelIntegrityError.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelCacheError.h"
#include "LorvaneCore/Speech/ParakeetEngine.h"
#include "LorvaneCore/Speech/SpeechEngineError.h"
#include "Platform/DescriptionLanguage.h"
#include "Platform/LocalizedDescription.h"
#include "Speech/SpeechTestSupport.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <atomic>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>

using namespace lorvane;
using lorvane::testing::anyLineMatches;
using lorvane::testing::anyLineStartsWith;
using lorvane::testing::HubTest;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::thrownBy;
namespace fs = std::filesystem;

namespace {

// ---- The real package over the test hub -------------------------------------

// Passes every call to the real source and keeps the fractions its handler got.
class RecordingSource : public SpeechRecognizerSource {
public:
    // Logs the force flag of each call in order, so {false, true} reads as an ordinary download
    // followed by a forced refetch.
    fs::path download(bool force, const vokaline::DownloadProgressHandler& progress) override {
        downloads.push_back(force);
        return real->download(force, record(progress));
    }
    std::shared_ptr<SpeechRecognizer> load(const fs::path& folder,
                                           const vokaline::DownloadProgressHandler& progress) override {
        return real->load(folder, record(progress));
    }
    // Takes the copy under the same lock the recording handler uses.
    std::vector<double> fractions() {
        std::lock_guard lock(mutex);
        return fractions_;
    }

    std::shared_ptr<SpeechRecognizerSource> real = parakeetV3RecognizerSource();
    std::vector<bool> downloads;

private:
    // An empty handler stays empty, so the real source sees a handler only when the engine passed
    // one.
    vokaline::DownloadProgressHandler record(const vokaline::DownloadProgressHandler& progress) {
        if (!progress) return {};
        return [this, progress](const vokaline::DownloadProgress& report) {
            {
                std::lock_guard lock(mutex);
                fractions_.push_back(report.fractionCompleted);
            }
            // Calls the engine's handler outside the lock, with the report unchanged.
            progress(report);
        };
    }
    std::mutex mutex;
    std::vector<double> fractions_;
};

class EngineHubTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // Serves the scripted repository at the parakeetV3 remote path, so the real source
        // downloads from the test hub.
        hub.addFolderFromDisk(vokaline::repo::remotePath(vokaline::Repo::parakeetV3), "",
                              lorvane::testing::scriptedV3Repository());
    }

    // An engine over the real package with a manifest of the served files.
    std::unique_ptr<ParakeetEngine> makeEngine(std::optional<int64_t> freeBytes = int64_t{1} << 50) {
        // Each engine gets a new RecordingSource and a zeroed guard count, so source and
        // guardCalls describe the newest engine only. The default free space of 2^50 bytes is far
        // above the model's size; tests pass 0 or 1000 to make the guard refuse.
        source = std::make_shared<RecordingSource>();
        guardCalls = 0;
        return std::make_unique<ParakeetEngine>(ParakeetEngine::Dependencies{source,
                                                                             lorvane::testing::verifierFor(manifest),
                                                                             [this, freeBytes](const fs::path&) {
                                                                                 ++guardCalls;
                                                                                 return freeBytes;
                                                                             },
                                                                             {manifest, {}}});
    }
    fs::path cache() const {
        return vokaline::MLModelConfigurationUtils::defaultModelsDirectory(vokaline::Repo::parakeetV3);
    }
    // Counts only file fetches, whose paths contain /resolve/, and leaves listing requests out.
    std::size_t fileRequests() {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos) ++count;
        return count;
    }

    // Points XDG_DATA_HOME at the fixture's models folder for the fixture's lifetime.
    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    // The int8 set leaves the repository's other encoder on the hub.
    std::vector<ModelFileDigest> manifest =
        lorvane::testing::manifestOf(lorvane::testing::scriptedV3Repository(), {"EncoderInt4.mlmodelc"});
    std::shared_ptr<RecordingSource> source;
    std::atomic<int> guardCalls{0};
    LogCapture captured;
};

}  // namespace

TEST_F(EngineHubTest, DownloadsVerifiesAndLoadsThenUsesTheCache) {
    auto engine = makeEngine();
    std::vector<double> downloaded;
    std::vector<std::pair<int, int>> verified;
    std::mutex mutex;
    // The first callback receives download fractions, and the second receives the count of
    // verified files as done out of total. Both take the lock because they may be called from
    // another thread.
    engine->prepare(
        [&](double fraction) {
            std::lock_guard lock(mutex);
            downloaded.push_back(fraction);
        },
        [&](int done, int total) {
            std::lock_guard lock(mutex);
            verified.emplace_back(done, total);
        });

    EXPECT_TRUE(engine->isReady());
    EXPECT_TRUE(captured.contains("ASR: качаю, проверяю и загружаю Parakeet TDT v3…"));
    // The guard is asked exactly once, on the first download.
    EXPECT_EQ(guardCalls, 1);
    EXPECT_FALSE(downloaded.empty());
    EXPECT_EQ(downloaded, source->fractions()) << "the package's fractions pass unchanged";
    const int files = static_cast<int>(manifest.size());
    ASSERT_EQ(verified.size(), manifest.size());
    // Verification reports once per manifest file, from 1 of N through N of N.
    for (int i = 0; i < files; ++i) EXPECT_EQ(verified[i], std::make_pair(i + 1, files));
    EXPECT_TRUE(anyLineMatches(captured.messages(), R"(ASR: Parakeet TDT v3 готов за \d+\.\d\d с)"));

    // Ready: a second preparation does nothing at all.
    hub.clearRequests();
    downloaded.clear();
    // The verification callback fails the test if a ready engine checks anything again.
    engine->prepare([&](double fraction) { downloaded.push_back(fraction); }, [&](int, int) { FAIL(); });
    EXPECT_TRUE(downloaded.empty());
    EXPECT_TRUE(hub.requests().empty());

    // A fresh engine over the cache: no file is fetched and a refusing guard is never asked.
    auto second = makeEngine(0);
    second->prepare();
    EXPECT_TRUE(second->isReady());
    EXPECT_TRUE(captured.contains("ASR: проверяю и загружаю кэш Parakeet TDT v3…"));
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_EQ(guardCalls, 0);
}

TEST_F(EngineHubTest, AChangedCacheFileIsFetchedAgainOnce) {
    makeEngine()->prepare();
    const fs::path changed = cache() / manifest.front().relativePath;
    std::string bytes = lorvane::testing::readFile(changed);
    // Flips the lowest bit of the first byte, which changes the file's SHA-256.
    bytes[0] = static_cast<char>(bytes[0] ^ 1);

    // A refusing guard ends the repair with its own error; the verification error is dropped.
    lorvane::testing::writeFile(changed, bytes);
    auto refused = makeEngine(0);
    // The check fails, the single refetch needs the guard, and the guard's refusal is what gets
    // thrown.
    const auto spaceError = thrownBy<SpeechModelCacheError>([&] { refused->prepare(); });
    EXPECT_EQ(spaceError.code(), SpeechModelCacheError::insufficientDiskSpace);
    EXPECT_FALSE(refused->isReady());

    // With room, the folder is fetched again and the second check passes.
    auto engine = makeEngine();
    hub.clearRequests();
    engine->prepare();
    EXPECT_TRUE(engine->isReady());
    // Only the refetch asks the guard. The first, unforced download call found the cache, and the
    // forced second call replaced the changed file.
    EXPECT_EQ(guardCalls, 1);
    EXPECT_EQ(source->downloads, (std::vector<bool>{false, true}));
    EXPECT_GT(fileRequests(), 0u);
    EXPECT_EQ(lorvane::testing::sha256Of(changed), manifest.front().sha256);
    // The changed file's actual digest is not known in advance, so only the log line's prefix up
    // to that digest is checked.
    const std::string prefix =
        "ASR: проверка модели не прошла, качаю заново один раз: Speech model integrity check "
        "failed for " +
        manifest.front().relativePath + ": expected " + manifest.front().sha256 + ", got ";
    EXPECT_TRUE(anyLineStartsWith(captured.messages(), prefix)) << prefix;
}

TEST_F(EngineHubTest, AFileTheManifestKeepsRejectingIsTheError) {
    manifest.back().sha256 = std::string(64, '0');
    auto engine = makeEngine();
    // The refetch brings the same bytes back, so the second check fails too, and its digest
    // mismatch becomes the error. downloads shows one unforced call and one forced retry.
    const auto error = thrownBy<ModelIntegrityError>([&] { engine->prepare(); });
    EXPECT_EQ(error.kind(), ModelIntegrityError::Kind::digestMismatch);
    EXPECT_FALSE(engine->isReady());
    EXPECT_EQ(source->downloads, (std::vector<bool>{false, true}));
    EXPECT_TRUE(fs::exists(cache())) << "the fetched model stays in the cache";

    // Nothing is held against a later attempt.
    hub.clearRequests();
    // A new prepare starts over and fetches files again, so no earlier failure is remembered.
    EXPECT_THROW(engine->prepare(), ModelIntegrityError);
    EXPECT_GT(fileRequests(), 0u);
}

TEST_F(EngineHubTest, TooLittleSpaceWithoutACacheStopsBeforeAnyRequest) {
    auto engine = makeEngine(1000);
    const auto error = thrownBy<SpeechModelCacheError>([&] { engine->prepare(); });
    EXPECT_EQ(error.code(), -8);
    // The refusal comes before any hub request and before the cache folder is created.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(EngineHubTest, AFolderAFailedDownloadLeftIsNoCache) {
    const std::string repository = vokaline::repo::remotePath(vokaline::Repo::parakeetV3);
    // The listing answers 404 every time, so every download of the repository fails.
    hub.replyAlways(lorvane::testing::ModelHub::listingPath(repository),
                    lorvane::testing::ModelHub::Reply::answer(404, "gone"));
    EXPECT_ANY_THROW(makeEngine()->prepare());
    ASSERT_TRUE(fs::is_directory(cache())) << "the failed download leaves its folder";

    // Empty, or holding some of the files but not all: a first download, with its guard and its texts.
    const std::function<void()> leftovers[] = {
        [] {},
        [&] { lorvane::testing::writeFile(cache() / manifest.front().relativePath, "partial"); },
    };
    for (const auto& leave : leftovers) {
        // The second pass adds one partial file on top of whatever the failed download left.
        leave();
        hub.clearRequests();
        const auto lines = captured.messages().size();
        auto refused = makeEngine(1000);
        const auto error = thrownBy<SpeechModelCacheError>([&] { refused->prepare(); });
        // With 1000 free bytes the guard refuses. That it is asked at all shows the leftover
        // folder was treated as a first download, not as a cache to verify.
        EXPECT_EQ(error.code(), SpeechModelCacheError::insufficientDiskSpace);
        EXPECT_TRUE(std::string(error.what()).starts_with("Lorvane needs ")) << error.what();
        EXPECT_EQ(guardCalls, 1);
        EXPECT_TRUE(hub.requests().empty());
        const auto messages = captured.messages();
        // The only new log line is the first-download text, not the cache text.
        EXPECT_EQ(std::vector<std::string>(messages.begin() + static_cast<long>(lines), messages.end()),
                  std::vector<std::string>{"ASR: качаю, проверяю и загружаю Parakeet TDT v3…"});
    }
}

// The hub's repository as it is published: the compiled-in manifest's files,
// models compiled for another platform (made-up contents here, whose sums the
// test's manifest holds). They download, and loading them (the download loads
// them too) says plainly, in the interface language, that this build cannot
// run their format.
TEST_F(HubTest, AModelCompiledForAnotherPlatformIsRefusedAsSuch) {
    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    TemporaryFolder published;
    // Writes made-up contents for every file the compiled-in manifest expects, so the sums
    // computed from them pass verification and loading is the step that fails.
    for (const auto& file : ModelIntegrity::parakeetV3Manifest().expectedFiles)
        lorvane::testing::writeFile(published / file.relativePath, "made-up " + file.relativePath + "\n");
    hub.addFolderFromDisk(vokaline::repo::remotePath(vokaline::Repo::parakeetV3), "", published.path());
    const auto manifest = lorvane::testing::manifestOf(published.path());
    LogCapture captured;
    const struct {
        platform::DescriptionLanguage language;
        std::string said;
    } cases[] = {
        {platform::DescriptionLanguage::russian,
         "Скачанная модель распознавания в формате, который эта сборка не умеет запускать"},
        {platform::DescriptionLanguage::english, "The downloaded speech model is in a format this build cannot run"},
    };
    for (const auto& c : cases) {
        // Each case sets the description language and builds a fresh engine, and the error text is
        // read under that setting.
        platform::setDescriptionLanguage(c.language);
        ParakeetEngine engine(
            ParakeetEngine::Dependencies{parakeetV3RecognizerSource(),
                                         lorvane::testing::verifierFor(manifest),
                                         [](const fs::path&) { return std::optional<int64_t>(int64_t{1} << 50); },
                                         {manifest, {}}});
        const auto error = thrownBy<SpeechEngineError>([&] { engine.prepare(); });
        EXPECT_EQ(error.kind(), SpeechEngineError::Kind::modelFormatUnsupported);
        EXPECT_EQ(platform::localizedDescription(error), c.said);
        EXPECT_FALSE(engine.isReady());
    }
    platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
    // The log names the preprocessor model as compiled for another platform.
    EXPECT_TRUE(anyLineMatches(captured.messages(), ".*Preprocessor.mlmodelc.*compiled for another platform.*"));
}

TEST_F(EngineHubTest, TranscribesAWavThroughTheScriptedModels) {
    auto engine = makeEngine();
    engine->prepare();
    // Frames 6 and 20 (0.08 s each) script the tokens 800 and 801.
    std::vector<float> samples(64000, 0.0f);
    // Each 0.08 s frame spans 1280 samples, so 64000 samples give 50 frames. The bound keeps both
    // three-sample slots, which reach offsets 0 to 5, inside the buffer.
    for (std::size_t frame = 0; frame * 1280 + 6 <= samples.size(); ++frame)
        for (std::size_t slot : {0u, 3u}) {
            const bool word = frame == 6 || frame == 20;
            // Each slot holds a value followed by 0.9 and 1.0. The value is 800 or 801 in frames 6
            // and 20, and 8192 in every other frame.
            samples[frame * 1280 + slot] = word ? (frame == 6 ? 800.0f : 801.0f) : 8192.0f;
            samples[frame * 1280 + slot + 1] = 0.9f;
            samples[frame * 1280 + slot + 2] = 1.0f;
        }
    TemporaryFolder folder;
    lorvane::testing::writeFloatWav(folder / "scripted.wav", samples);

    // The given 4.0 s matches 64000 samples at 16000 per second, and it comes back as
    // audioSeconds.
    const EngineTranscription result =
        engine->transcribeFile(folder / "scripted.wav", TranscriptionLanguage::automatic, 4.0);
    ASSERT_EQ(result.words.size(), 2u);
    EXPECT_EQ(result.words[0].text, "w800");
    EXPECT_EQ(result.words[1].text, "w801");
    // The recognizer places a token one frame before the frame that emits it.
    EXPECT_NEAR(result.words[0].startSeconds, 5 * 0.08, 1e-6);
    // Frames 6 and 20 therefore give 5 × 0.08 = 0.40 s and 19 × 0.08 = 1.52 s.
    EXPECT_NEAR(result.words[1].startSeconds, 19 * 0.08, 1e-6);
    EXPECT_EQ(result.rawText, "w800 w801");
    EXPECT_DOUBLE_EQ(result.audioSeconds, 4.0);
}

// ---- A recognizer double -----------------------------------------------------

namespace {

vokaline::ASRResult resultOf(std::string text, double duration) {
    vokaline::ASRResult result;
    result.text = std::move(text);
    result.duration = duration;
    return result;
}

// One recorded call. file is set for file input, while samples and allZero describe sample input;
// a file call leaves samples at 0 and allZero true.
struct RecognizerCall {
    std::optional<fs::path> file;
    std::size_t samples = 0;
    bool allZero = true;
    std::optional<vokaline::Language> language;
};

// Serves as both source and recognizer. load hands back this object through self, so self must be
// set before the engine loads, and download returns a path that load ignores.
class ScriptedRecognizer : public SpeechRecognizer, public SpeechRecognizerSource {
public:
    // The stream is created on first request, and the same stream is returned afterwards.
    std::shared_ptr<vokaline::ProgressStream> progressStream() override {
        std::lock_guard lock(mutex);
        if (!stream) stream = std::make_shared<vokaline::ProgressStream>();
        return stream;
    }
    vokaline::ASRResult transcribe(const fs::path& file, std::optional<vokaline::Language> language,
                                   std::stop_token) override {
        return answer({file, 0, true, language});
    }
    vokaline::ASRResult transcribe(std::span<const float> samples, std::optional<vokaline::Language> language,
                                   std::stop_token) override {
        return answer({std::nullopt, samples.size(),
                       std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }), language});
    }
    fs::path download(bool, const vokaline::DownloadProgressHandler&) override { return "/nonexistent"; }
    std::shared_ptr<SpeechRecognizer> load(const fs::path&, const vokaline::DownloadProgressHandler&) override {
        return self.lock();
    }

    // While held, every transcription call blocks inside answer until release.
    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
    }
    // Waits up to five seconds for a call to enter; false means none did.
    bool waitUntilEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered > 0; });
    }

    std::weak_ptr<ScriptedRecognizer> self;
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<vokaline::ProgressStream> stream;
    std::vector<RecognizerCall> calls;
    vokaline::ASRResult result = resultOf("привет мир", 2.0);
    std::optional<std::string> failure;
    std::vector<double> progressValues;
    std::function<void()> beforeReturning;
    bool held = false;
    int entered = 0;

private:
    // Records the call and wakes waiters before blocking on hold, so a test can see the call begin
    // while it is held. Progress values go out only if the engine asked for the stream beforehand.
    vokaline::ASRResult answer(RecognizerCall call) {
        std::unique_lock lock(mutex);
        calls.push_back(std::move(call));
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
        if (stream)
            for (double value : progressValues) stream->yield(value);
        // The hook and the throw run without the mutex, so the hook can wait on the test while
        // other threads can still reach the recognizer.
        lock.unlock();
        if (beforeReturning) beforeReturning();
        if (failure) throw std::runtime_error(*failure);
        return result;
    }
};

class EngineTest : public ::testing::Test {
protected:
    std::unique_ptr<ParakeetEngine> makeEngine() {
        // The verifier does nothing and the guard reports 2^50 free bytes, so prepare just loads
        // the scripted recognizer.
        return std::make_unique<ParakeetEngine>(
            ParakeetEngine::Dependencies{recognizer, [](const fs::path&, const ModelIntegrity::Progress&) {},
                                         [](const fs::path&) { return std::optional<int64_t>(int64_t{1} << 50); }});
    }
    std::unique_ptr<ParakeetEngine> readyEngine() {
        auto engine = makeEngine();
        engine->prepare();
        return engine;
    }

    std::shared_ptr<ScriptedRecognizer> recognizer = [] {
        auto made = std::make_shared<ScriptedRecognizer>();
        // self is set before any engine is made, so load can return a shared pointer to this same
        // object.
        made->self = made;
        return made;
    }();
    TemporaryFolder folder;
    // Never written, because the double does not open the file it is given.
    fs::path audio = folder / "a.wav";
};

}  // namespace

TEST_F(EngineTest, RefusesWithoutAModelSilently) {
    auto engine = makeEngine();
    LogCapture captured;
    const auto error =
        thrownBy<SpeechEngineError>([&] { engine->transcribeFile(audio, TranscriptionLanguage::russian, 1.0); });
    EXPECT_EQ(error.kind(), SpeechEngineError::Kind::notLoaded);
    EXPECT_STREQ(error.what(), "Модель распознавания не загружена");
    // The refusal writes nothing to the log and never reaches the recognizer.
    EXPECT_TRUE(captured.messages().empty());
    EXPECT_TRUE(recognizer->calls.empty());
}

TEST_F(EngineTest, ASecondTranscriptionWhileOneRunsIsRefused) {
    auto engine = readyEngine();
    recognizer->hold();
    auto first = std::async(std::launch::async,
                            [&] { return engine->transcribeFile(audio, TranscriptionLanguage::russian, 1.0); });
    // The first call is now blocked inside the recognizer, so the second call overlaps it.
    ASSERT_TRUE(recognizer->waitUntilEntered());

    LogCapture captured;
    const auto error =
        thrownBy<SpeechEngineError>([&] { engine->transcribeFile(audio, TranscriptionLanguage::russian, 1.0); });
    EXPECT_EQ(error.kind(), SpeechEngineError::Kind::reentrantCall);
    EXPECT_STREQ(error.what(), "Распознавание уже идёт");
    EXPECT_TRUE(captured.contains("ASR: повторный вход в transcribeFile при незавершённом распознавании — отказываю"));
    // The engine stays usable while it waits: warm-up and readiness are not refused.
    EXPECT_TRUE(engine->isReady());

    recognizer->release();
    EXPECT_EQ(first.get().rawText, "привет мир");
    // Once the first call has finished, a new call is accepted again.
    EXPECT_EQ(engine->transcribeFile(audio, TranscriptionLanguage::russian, 1.0).rawText, "привет мир");
}

TEST_F(EngineTest, ProgressIsClampedAndEndsAtOne) {
    auto engine = readyEngine();
    std::mutex mutex;
    std::vector<double> seen;
    recognizer->progressValues = {1.7, -0.2, std::numeric_limits<double>::quiet_NaN()};
    // The engine may forward stream values on another thread. Waiting for all three before the
    // result returns keeps the closing 1.0 last.
    recognizer->beforeReturning = [&] {
        ASSERT_TRUE(lorvane::testing::eventually([&] {
            std::lock_guard lock(mutex);
            return seen.size() == 3;
        }));
    };
    engine->transcribeFile(audio, TranscriptionLanguage::russian, 1.0, [&](double value) {
        std::lock_guard lock(mutex);
        seen.push_back(value);
    });
    std::lock_guard lock(mutex);
    // 1.7 clamps to 1.0, −0.2 and NaN clamp to 0.0, and the engine adds a closing 1.0.
    EXPECT_EQ(seen, (std::vector<double>{1.0, 0.0, 0.0, 1.0}));
}

TEST_F(EngineTest, ResultsBecomeWordsOrTheEmptyResultError) {
    auto engine = readyEngine();

    // No duration and no token timings: the words share the known duration.
    recognizer->result = resultOf("раз два три четыре", 0);
    // With a duration of 0 the known 8.0 s is used, so the four words cover 0 to 8.
    const auto spread = engine->transcribeFile(audio, TranscriptionLanguage::russian, 8.0);
    EXPECT_DOUBLE_EQ(spread.audioSeconds, 8.0);
    ASSERT_EQ(spread.words.size(), 4u);
    EXPECT_DOUBLE_EQ(spread.words.front().startSeconds, 0.0);
    EXPECT_DOUBLE_EQ(spread.words.back().endSeconds, 8.0);
    EXPECT_EQ(spread.rawText, "раз два три четыре");

    // No words: the engine's own error, and the next file works.
    recognizer->result = resultOf("", 3.0);
    const auto error =
        thrownBy<SpeechEngineError>([&] { engine->transcribeFile(audio, TranscriptionLanguage::russian, 3.0); });
    EXPECT_EQ(error.kind(), SpeechEngineError::Kind::emptyResult);
    EXPECT_STREQ(error.what(), "В записи не нашлось речи");
    EXPECT_TRUE(engine->isReady());

    // A recognizer failure passes unchanged and leaves the engine free too.
    recognizer->failure = "decoder broke";
    EXPECT_THROW(engine->transcribeFile(audio, TranscriptionLanguage::russian, 3.0), std::runtime_error);
    recognizer->failure.reset();
    recognizer->result = resultOf("снова", 3.0);
    EXPECT_EQ(engine->transcribeFile(audio, TranscriptionLanguage::russian, 3.0).words.size(), 1u);
}

TEST_F(EngineTest, LanguageReachesTheRecognizer) {
    auto engine = readyEngine();
    const std::vector<std::pair<TranscriptionLanguage, std::optional<vokaline::Language>>> cases = {
        {TranscriptionLanguage::russian, vokaline::Language::russian},
        {TranscriptionLanguage::automatic, std::nullopt},
    };
    for (const auto& [language, expected] : cases) {
        engine->transcribeFile(audio, language, 1.0);
        // Automatic reaches the recognizer as no language, and the file path passes through
        // unchanged.
        EXPECT_EQ(recognizer->calls.back().language, expected);
        EXPECT_EQ(recognizer->calls.back().file, audio);
    }
}

TEST_F(EngineTest, SummaryLineReadsTheSameUnderAnyLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    for (const char* locale : {"C", "de_DE.UTF-8", "ru_RU.UTF-8"}) {
        // Locales the system lacks are skipped.
        if (!std::setlocale(LC_ALL, locale)) continue;
        // 3600 / 95.2 = 37.815…, shown as 37.8, and a zero or negative elapsed time gives ×0.0.
        // The decimal point stays a point under the German and Russian locales.
        EXPECT_EQ(ParakeetEngine::transcriptionSummary(3600, 95.2),
                  "ASR: 3600.0 с звука за 95.2 с (×37.8 от реального времени)");
        EXPECT_EQ(ParakeetEngine::transcriptionSummary(12.5, 0),
                  "ASR: 12.5 с звука за 0.0 с (×0.0 от реального времени)");
        EXPECT_EQ(ParakeetEngine::transcriptionSummary(12.5, -1),
                  "ASR: 12.5 с звука за -1.0 с (×0.0 от реального времени)");
    }
    // Restores the locale read before the loop.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(EngineTest, WarmUpAndUnload) {
    auto engine = makeEngine();
    {
        LogCapture captured;
        engine->warmUp();
        // Before prepare, warm-up is a silent no-op.
        EXPECT_TRUE(captured.messages().empty());
        EXPECT_TRUE(recognizer->calls.empty());
    }
    engine->prepare();
    {
        LogCapture captured;
        engine->warmUp();
        ASSERT_EQ(recognizer->calls.size(), 1u);
        // Warm-up sends 8000 zero samples with no language.
        EXPECT_EQ(recognizer->calls[0].samples, 8000u);
        EXPECT_TRUE(recognizer->calls[0].allZero);
        EXPECT_EQ(recognizer->calls[0].language, std::nullopt);
        EXPECT_TRUE(anyLineMatches(captured.messages(), R"(ASR: прогрет за \d+\.\d\d с)"));
    }
    {
        LogCapture captured;
        recognizer->failure = "no memory";
        engine->warmUp();
        // A failed warm-up is logged and swallowed instead of thrown.
        EXPECT_TRUE(captured.contains("ASR: прогрев не удался (no memory) — работаем без него"));
        recognizer->failure.reset();
    }
    LogCapture captured;
    engine->unload();
    EXPECT_TRUE(captured.contains("ASR: выгружен"));
    EXPECT_FALSE(engine->isReady());
    // After unload, transcription is refused with a SpeechEngineError.
    EXPECT_THROW(engine->transcribeFile(audio, TranscriptionLanguage::russian, 1.0), SpeechEngineError);
}
