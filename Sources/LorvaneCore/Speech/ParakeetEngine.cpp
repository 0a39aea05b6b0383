/*
 * Runs the speech engine's lifecycle. prepare decides whether the model folder is a cache and
 * checks disk space for a first download. It then downloads and verifies, retrying once with a
 * forced download, loads a recognizer and publishes it in asr_ on the serial executor.
 * transcribeFile takes that recognizer together with an in-flight flag in one executor step, runs
 * recognition on the pool while a separate task forwards progress, and clears the flag on every
 * exit. The listed size found by the disk check feeds modelDownloadSize.
 */
#include "LorvaneCore/Speech/ParakeetEngine.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ModelFolderPresence.h"
#include "LorvaneCore/Speech/ParakeetExportSource.h"
#include "LorvaneCore/Speech/SpeechEngineError.h"
#include "LorvaneCore/Transcript/TranscriptAssembly.h"
#include "Platform/Concurrency/PoolCall.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Elapsed.h"
#include "Platform/FixedText.h"
#include "Platform/LocalizedDescription.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace lorvane {

namespace {

constexpr const char* modelName = "Parakeet TDT v3";
// Length of the all-zero buffer that warmUp transcribes.
constexpr std::size_t warmUpSamples = 8000;

// std::clamp passes NaN through unchanged, so NaN is mapped to 0 first; e.g. 1.3 becomes 1 and
// -0.2 becomes 0.
double clampedFraction(double value) { return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0); }

// Forwards a recognizer's progress stream to a callback on a thread of its
// own until stopped or the stream ends (an error of the stream ends it too).
std::unique_ptr<platform::Task> forwardProgress(std::shared_ptr<vokaline::ProgressStream> stream,
                                                SpeechEngine::TranscriptionProgress progress) {
    return std::make_unique<platform::Task>(
        [stream = std::move(stream), progress = std::move(progress)](std::stop_token stop) {
            // The catch also swallows exceptions thrown by the progress callback, so a failing
            // callback silently ends forwarding.
            try {
                while (const auto value = stream->next(stop)) progress(clampedFraction(*value));
            } catch (...) {}
        });
}

}  // namespace

ParakeetEngine::ParakeetEngine() : ParakeetEngine(Dependencies{}) {}

// The default source is built with the injected free-space reader, and the default verifier holds
// that source by shared pointer, so verification uses whichever source was chosen, injected or
// default.
ParakeetEngine::ParakeetEngine(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    if (!dependencies_.recognizers)
        dependencies_.recognizers =
            parakeetExportRecognizerSource(SpeechEncoderPrecision::int8, dependencies_.freeSpace);
    if (!dependencies_.verify)
        dependencies_.verify = [source = dependencies_.recognizers](const std::filesystem::path& folder,
                                                                    const ModelIntegrity::Progress& onProgress) {
            source->verify(folder, onProgress);
        };
}

ParakeetEngine::~ParakeetEngine() = default;

SpeechEngine::ModelSize ParakeetEngine::modelDownloadSize() {
    // Once assertDiskSpace has stored a listed size, that size is returned with the flag set;
    // until then the source's estimate is returned with it cleared.
    if (const std::int64_t listed = listedBytes_.load(); listed > 0) return {listed, true};
    return {dependencies_.recognizers->estimatedDownloadBytes(), false};
}

bool ParakeetEngine::isReady() {
    // asr_ is touched only on the executor, so even this check waits its turn there.
    return executor_.sync([this] { return asr_ != nullptr; });
}

void ParakeetEngine::assertDiskSpace() {
    constexpr SpeechModelProfile profile = SpeechModelProfile::multilingualV3;
    // Fetching the listed size runs on the pool. If it is known, it is stored for
    // modelDownloadSize and checked against free space; otherwise the check uses the profile's
    // estimate, with the injected free-space reader when one was given.
    const std::optional<std::int64_t> listed =
        platform::awaitOnPool([&] { return dependencies_.recognizers->listedDownloadBytes(); });
    if (listed) {
        listedBytes_ = *listed;
        assertSufficientDiskSpaceForListedDownload(profile, *listed, dependencies_.freeSpace);
    } else if (dependencies_.freeSpace) {
        assertSufficientDiskSpaceForSpeechModelDownload(profile, dependencies_.freeSpace);
    } else {
        assertSufficientDiskSpaceForSpeechModelDownload(profile);
    }
}

std::filesystem::path ParakeetEngine::downloadAndVerify(const vokaline::DownloadProgressHandler& handler,
                                                        const VerificationProgress& verificationProgress) {
    SpeechRecognizerSource& source = *dependencies_.recognizers;
    // The first attempt does not force a download. A verification failure is only logged and leads
    // to exactly one forced re-download; errors from either download or from the second
    // verification propagate.
    std::filesystem::path folder = platform::awaitOnPool([&] { return source.download(false, handler); });
    try {
        platform::awaitOnPool([&] { dependencies_.verify(folder, verificationProgress); });
        return folder;
    } catch (const std::exception& error) {
        log(std::string("ASR: проверка модели не прошла, качаю заново один раз: ") +
            platform::localizedDescription(error));
    }
    // Re-checks disk space before the forced download, which also refreshes listedBytes_ when the
    // source lists a size.
    assertDiskSpace();
    folder = platform::awaitOnPool([&] { return source.download(true, handler); });
    platform::awaitOnPool([&] { dependencies_.verify(folder, verificationProgress); });
    return folder;
}

void ParakeetEngine::prepare(const DownloadProgress& downloadProgress,
                             const VerificationProgress& verificationProgress) {
    if (isReady()) return;
    SpeechRecognizerSource& source = *dependencies_.recognizers;
    // With no expected files in the manifest, the source judges its own cache; otherwise every
    // manifest file must be present in the source's cache folder.
    const bool cached = dependencies_.manifest.expectedFiles.empty()
                            ? source.holdsModel()
                            : holdsEveryManifestFile(source.cacheFolder(), dependencies_.manifest);
    // A folder a failed download left behind is no cache: this run is a first
    // download, guard included.
    if (cached) {
        log(std::string("ASR: проверяю и загружаю кэш ") + modelName + "…");
    } else {
        log(std::string("ASR: качаю, проверяю и загружаю ") + modelName + "…");
        assertDiskSpace();
    }
    const auto started = std::chrono::system_clock::now();
    vokaline::DownloadProgressHandler handler;
    // Only the completed fraction is passed on, and the same handler is also given to load.
    if (downloadProgress)
        handler = [downloadProgress](const vokaline::DownloadProgress& report) {
            downloadProgress(report.fractionCompleted);
        };

    const std::filesystem::path folder = downloadAndVerify(handler, verificationProgress);
    std::shared_ptr<SpeechRecognizer> recognizer =
        platform::awaitOnPool([&] { return dependencies_.recognizers->load(folder, handler); });
    // The recognizer becomes visible to isReady and transcribeFile only after download,
    // verification and loading all succeed; any earlier throw leaves asr_ as it was.
    executor_.sync([&] { asr_ = std::move(recognizer); });
    const double seconds = std::chrono::duration<double>(std::chrono::system_clock::now() - started).count();
    log(std::string("ASR: ") + modelName + " готов за " + platform::fixedText(seconds, 2) + " с");
}

EngineTranscription ParakeetEngine::transcribeFile(const std::filesystem::path& file, TranscriptionLanguage language,
                                                   double knownDuration, const TranscriptionProgress& progress,
                                                   std::stop_token stop) {
    // Checking asr_ and setting inFlight_ in one executor step makes the refusal of an overlapping
    // call reliable, and the shared_ptr copy keeps the recognizer alive if unload runs meanwhile.
    const std::shared_ptr<SpeechRecognizer> recognizer = executor_.sync([this] {
        if (!asr_) throw SpeechEngineError(SpeechEngineError::Kind::notLoaded);
        if (inFlight_) {
            log("ASR: повторный вход в transcribeFile при незавершённом распознавании — отказываю");
            throw SpeechEngineError(SpeechEngineError::Kind::reentrantCall);
        }
        inFlight_ = true;
        return asr_;
    });

    std::unique_ptr<platform::Task> forwarder;
    // Cancels and joins the forwarder before clearing inFlight_, so no progress callback runs
    // after transcribeFile returns or throws.
    const auto finish = [&] {
        if (forwarder) {
            forwarder->cancel();
            forwarder->wait();
        }
        executor_.sync([this] { inFlight_ = false; });
    };
    try {
        if (progress) forwarder = forwardProgress(recognizer->progressStream(), progress);
        const auto start = std::chrono::steady_clock::now();
        const vokaline::ASRResult result =
            platform::awaitOnPool([&] { return recognizer->transcribe(file, vokalineLanguage(language), stop); });
        const double processing = platform::secondsSince(start);
        // The recognizer's own duration wins when positive; otherwise the caller's knownDuration
        // is used, both for word assembly and for the speed log.
        const double audio = result.duration > 0 ? result.duration : knownDuration;
        std::vector<TranscriptWord> words = TranscriptAssembly::words(result, audio);
        // A result with no words counts as a failure, not as an empty success.
        if (words.empty()) throw SpeechEngineError(SpeechEngineError::Kind::emptyResult);
        if (progress) progress(1.0);
        log(transcriptionSummary(audio, processing));
        finish();
        return EngineTranscription{std::move(words), result.text, audio, processing};
    } catch (...) {
        finish();
        throw;
    }
}

std::string ParakeetEngine::transcriptionSummary(double audioSeconds, double processingSeconds) {
    // Example: 60 s of audio in 4 s gives ×15.0; a zero processing time gives ×0.0 instead of a
    // division by zero.
    const double ratio = processingSeconds > 0 ? audioSeconds / processingSeconds : 0.0;
    return "ASR: " + platform::fixedText(audioSeconds, 1) + " с звука за " + platform::fixedText(processingSeconds, 1) +
           " с (×" + platform::fixedText(ratio, 1) + " от реального времени)";
}

void ParakeetEngine::warmUp() {
    // Does nothing when no model is loaded; the copy keeps the recognizer alive if unload runs
    // during warm-up.
    const std::shared_ptr<SpeechRecognizer> recognizer = executor_.sync([this] { return asr_; });
    if (!recognizer) return;
    const auto start = std::chrono::steady_clock::now();
    try {
        const std::vector<float> silence(warmUpSamples, 0.0f);
        // Silence with no language hint and a default stop token; any std::exception is only
        // logged, and the engine stays loaded.
        platform::awaitOnPool([&] { recognizer->transcribe(silence, std::nullopt, {}); });
        log("ASR: прогрет за " + platform::fixedText(platform::secondsSince(start), 2) + " с");
    } catch (const std::exception& error) {
        log(std::string("ASR: прогрев не удался (") + platform::localizedDescription(error) + ") — работаем без него");
    }
}

void ParakeetEngine::unload() {
    // A transcription that already holds its own copy still finishes; later calls get notLoaded.
    executor_.sync([this] { asr_.reset(); });
    log("ASR: выгружен");
}

}  // namespace lorvane
