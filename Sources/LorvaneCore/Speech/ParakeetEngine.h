#pragma once

#include "LorvaneCore/ModelIntegrity/ModelIntegrity.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelDiskSpace.h"
#include "LorvaneCore/Speech/SpeechEngine.h"
#include "LorvaneCore/Speech/SpeechRecognizer.h"
#include "Platform/Concurrency/SerialExecutor.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace lorvane {

// The speech engine over the multilingual Parakeet TDT v3 recognizer: fetches
// the model into its source's cache, checks it (fetching it once more when that
// fails), loads it and transcribes.
//
// Calls run one at a time on the engine's own executor; the download, the
// loading and the recognizer run as pool tasks meanwhile, so other calls are
// served while one waits. A second transcription while one runs is refused.
class ParakeetEngine : public SpeechEngine {
public:
    using Verifier =
        std::function<void(const std::filesystem::path& folder, const ModelIntegrity::Progress& onProgress)>;

    struct Dependencies {
        // The public ONNX export with its int8 encoder (parakeetExportRecognizerSource) when null.
        std::shared_ptr<SpeechRecognizerSource> recognizers;
        Verifier verify;  // the source's own check when empty
        // What the download's check reads (and the default source's prepared
        // copies); the volume's real figure when empty.
        FreeDiskSpaceSource freeSpace;
        // The files whose presence makes the model folder a cache rather than a
        // first download; when it lists none, the source decides.
        ModelManifest manifest{};
    };

    ParakeetEngine();
    explicit ParakeetEngine(Dependencies dependencies);
    ~ParakeetEngine() override;

    bool isReady() override;
    void prepare(const DownloadProgress& downloadProgress = {},
                 const VerificationProgress& verificationProgress = {}) override;
    EngineTranscription transcribeFile(const std::filesystem::path& file, TranscriptionLanguage language,
                                       double knownDuration, const TranscriptionProgress& progress = {},
                                       std::stop_token stop = {}) override;
    void warmUp() override;
    void unload() override;
    ModelSize modelDownloadSize() override;

    // "ASR: <audio> с звука за <processing> с (×<ratio> от реального времени)",
    // one decimal each; the ratio is 0.0 when no processing time was measured.
    static std::string transcriptionSummary(double audioSeconds, double processingSeconds);

private:
    void assertDiskSpace();
    std::filesystem::path downloadAndVerify(const vokaline::DownloadProgressHandler& handler,
                                            const VerificationProgress& verificationProgress);

    Dependencies dependencies_;
    // Read and written on the executor only.
    std::shared_ptr<SpeechRecognizer> asr_;
    bool inFlight_ = false;
    std::atomic<std::int64_t> listedBytes_{0};
    platform::SerialExecutor executor_{"ParakeetEngine"};
};

}  // namespace lorvane
