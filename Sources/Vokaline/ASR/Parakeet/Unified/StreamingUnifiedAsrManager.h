#pragma once

#include "Vokaline/ASR/Parakeet/TokenTiming.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedRecognizerBase.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedStreamingWindower.h"
#include "Vokaline/ASR/Parakeet/WordTiming.h"

namespace vokaline {

// Live English transcription with the unified model's streaming encoder of one
// context size. Each window is cut from a trimmed sample buffer (at most one
// window length before the audio given to windows, plus what is not processed
// yet), encoded whole, and only its frames that were not decoded before and
// have their full right context are decoded, one decoder state carried across
// windows. The transcript grows token by token, each token with a timing.
//
// A window is all or nothing: the planner's positions, the decoded frames, the
// trimming, the text and the timings change together when it completes, so a
// window that fails is planned again by the next processBufferedAudio() or
// finish(). The partial callback is called after a window that emitted tokens,
// before the feeding call returns, and must not call back into the recognizer.
class StreamingUnifiedAsrManager final : public UnifiedRecognizerBase {
public:
    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit StreamingUnifiedAsrManager(const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                        UnifiedConfig config = UnifiedConfig::latency2080ms(),
                                        UnifiedEncoderPrecision encoderPrecision = UnifiedEncoderPrecision::int8);
    ~StreamingUnifiedAsrManager() override;

    // "Parakeet Unified 0.6B (2080ms)"
    std::string displayName() const override;

    // Converts and buffers the audio; a conversion error appends nothing.
    void appendAudio(const platform::PCMBuffer& buffer) override;
    // Every window the buffered audio completes. Throws ASRError::notInitialized
    // without models, ASRError::processingFailed for a window outside the
    // retained audio or encoder outputs of the wrong form; decoder and
    // prediction errors pass.
    void processBufferedAudio() override;
    // The remaining audio as final windows; returns the whole transcript,
    // trimmed. No window is planned after it until reset().
    std::string finish() override;
    void reset() override;
    std::string getPartialTranscript() const override;

    // The token timings not consumed yet, emptied; each token is its piece
    // with the word marks turned into spaces, as in the transcript.
    std::vector<TokenTiming> consumeTokenTimings();
    // The same list, emptied, grouped into words.
    std::vector<WordTiming> consumeWordTimings();

    // Adds a token's timing; a previous token that would end after the new
    // one starts ends at max(its start, the new start).
    static void appendTokenTiming(std::vector<TokenTiming>& timings, TokenTiming timing);

    // The stream's bookkeeping (for tests).
    UnifiedStreamingWindower windower() const;
    int64_t samplesGlobalStart() const;
    size_t retainedSampleCount() const;

private:
    void runWindows(std::unique_lock<std::mutex>& lock, bool isFinal);
    // One planned window; false when a reset or a load made it stale.
    bool processWindow(std::unique_lock<std::mutex>& lock, const UnifiedStreamingWindower::WindowPlan& plan,
                       UnifiedStreamingWindower planned);
    void trimLocked();
    bool modelsPresentLocked() const;
    void resetLocked() override;

    std::vector<float> samples_;
    int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
};

}  // namespace vokaline
