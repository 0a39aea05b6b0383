#pragma once

#include "LorvaneCore/Shared/TranscriptionLanguage.h"
#include "LorvaneCore/Transcript/TranscriptWord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace lorvane {

// One transcription's result.
struct EngineTranscription {
    std::vector<TranscriptWord> words;  // never empty
    std::string rawText;
    double audioSeconds = 0;
    double processingSeconds = 0;  // decoder state and recognizer call, on the uptime clock
};

// On-device speech recognition: prepare the model, transcribe a file into
// timed words, warm the model up, unload it. Calls block their caller; the
// callbacks may come from any thread.
class SpeechEngine {
public:
    using DownloadProgress = std::function<void(double fraction)>;
    using VerificationProgress = std::function<void(int verified, int total)>;
    using TranscriptionProgress = std::function<void(double fraction)>;

    virtual ~SpeechEngine() = default;

    virtual bool isReady() = 0;
    virtual void prepare(const DownloadProgress& downloadProgress = {},
                         const VerificationProgress& verificationProgress = {}) = 0;
    virtual EngineTranscription transcribeFile(const std::filesystem::path& file, TranscriptionLanguage language,
                                               double knownDuration, const TranscriptionProgress& progress = {},
                                               std::stop_token stop = {}) = 0;
    // How large the model's download is: the hub's listed size once known
    // (`listed`), else an estimate; 0 bytes when the engine cannot tell.
    struct ModelSize {
        std::int64_t bytes = 0;
        bool listed = false;
        friend bool operator==(const ModelSize&, const ModelSize&) = default;
    };
    // Safe to call from any thread while the engine works.
    virtual ModelSize modelDownloadSize() { return {}; }
    // Never fails to the caller.
    virtual void warmUp() = 0;
    virtual void unload() = 0;
};

}  // namespace lorvane
