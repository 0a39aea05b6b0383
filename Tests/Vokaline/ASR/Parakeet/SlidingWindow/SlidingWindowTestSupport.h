#pragma once

#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

// A scripted window recognizer and a probed sliding-window recognizer for the
// sliding-window tests.
namespace vokaline::testing {

inline constexpr int64_t samplesPerSecond = 16000;

// `count` samples of which sample i holds first + i + 1: a window shows which
// stretch of the stream it holds, and its zero padding stands out.
inline std::vector<float> numberedSamples(int64_t first, int64_t count) {
    std::vector<float> samples(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) samples[static_cast<size_t>(i)] = static_cast<float>(first + i + 1);
    return samples;
}

using vokaline::test::bufferOf;

// Feeds `samples` in buffers of `bufferSamples` (0.1 s by default).
inline void feed(SlidingWindowAsrManager& recognizer, std::span<const float> samples, size_t bufferSamples = 1600) {
    for (size_t at = 0; at < samples.size(); at += bufferSamples)
        recognizer.streamAudio(bufferOf(samples.subspan(at, std::min(bufferSamples, samples.size() - at))));
}

// An AsrManager whose windows answer from a script: each call is recorded
// (where its numbered samples came from, its options and decoder state), can
// be held until released, and answers its scripted tokens or fails.
class WindowScript : public AsrManager {
public:
    struct Answer {
        Answer(std::vector<int> tokens = {}, std::vector<int> frames = {}, std::vector<float> confidences = {},
               bool fails = false)
            : tokens(std::move(tokens)), frames(std::move(frames)), confidences(std::move(confidences)), fails(fails) {}

        std::vector<int> tokens;
        std::vector<int> frames;         // window-relative; 5, 6, … when empty
        std::vector<float> confidences;  // 0.9 each when empty
        bool fails = false;
    };
    struct Call {
        int64_t firstSample = -1;    // stream index of the first numbered sample
        int64_t numberedLength = 0;  // samples before the zero padding
        size_t size = 0;
        WindowOptions options;
        int64_t layers = 0;
        std::optional<int> lastToken;  // of the state handed in
    };

    explicit WindowScript(std::vector<Answer> answers = {}, std::optional<int> layers = std::nullopt)
        : answers_(std::move(answers)), layers_(layers) {}

    // Runs at the start of every call, outside the script's lock.
    std::function<void(size_t call)> onCall;
    // When set, only the size is recorded (long streams).
    bool recordSizesOnly = false;

    int decoderLayerCount() const override { return layers_ ? *layers_ : AsrManager::decoderLayerCount(); }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits (up to ten seconds) until `count` calls were made.
    bool waitForCalls(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    }
    // The next call waits until release() or its stop.
    void holdNextCall() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

    WindowResult executeMLInferenceWithTimings(std::span<const float> samples, const WindowOptions& options,
                                               TdtDecoderState& state, std::stop_token stop) override {
        Call call;
        call.size = samples.size();
        call.options = options;
        call.layers = state.hiddenState->shape()[0];
        call.lastToken = state.lastToken;
        if (!recordSizesOnly && !samples.empty()) {
            call.firstSample = static_cast<int64_t>(samples[0]) - 1;
            while (call.numberedLength < static_cast<int64_t>(samples.size()) &&
                   samples[static_cast<size_t>(call.numberedLength)] != 0.0f)
                ++call.numberedLength;
        }
        size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = calls_.size();
        }
        if (onCall) onCall(index);
        Answer answer;
        {
            std::unique_lock lock(mutex_);
            calls_.push_back(call);
            if (index < answers_.size()) answer = answers_[index];
            changed_.notify_all();
            if (holdNext_) {
                holdNext_ = false;
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, stop, [&] { return !held_; });
                held_ = false;
                if (stop.stop_requested()) throw platform::CancellationError();
            }
        }
        if (answer.fails) throw std::runtime_error("the model refused the window");
        WindowResult result;
        auto& hypothesis = result.hypothesis;
        hypothesis.ySequence = answer.tokens;
        for (size_t k = 0; k < answer.tokens.size(); ++k) {
            hypothesis.timestamps.push_back(answer.frames.empty() ? 5 + static_cast<int>(k) : answer.frames[k]);
            hypothesis.tokenConfidences.push_back(answer.confidences.empty() ? 0.9f : answer.confidences[k]);
            hypothesis.tokenDurations.push_back(1);
        }
        if (!answer.tokens.empty()) state.lastToken = answer.tokens.back();
        result.encoderSequenceLength = 188;
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Call> calls_;
    std::vector<Answer> answers_;
    std::optional<int> layers_;
    bool holdNext_ = false;
    bool held_ = false;
};

// Token ids 1…26 are the pieces "▁A" … "▁Z".
inline AsrModels letterModels() {
    AsrModels models;
    for (int id = 1; id <= 26; ++id) models.vocabulary[id] = "\u2581" + std::string(1, static_cast<char>('A' + id - 1));
    return models;
}

// A sliding-window recognizer over a WindowScript, with its test hooks open
// and, when `rescore` is set, vocabulary boosting that answers with it.
class ProbedRecognizer : public SlidingWindowAsrManager {
public:
    using Rescore = std::function<std::optional<VocabularyRescorer::RescoreOutput>(
        const std::string&, const std::vector<TokenTiming>&, std::span<const float>)>;

    ProbedRecognizer(SlidingWindowAsrConfig config, std::shared_ptr<AsrManager> windows, Rescore rescore = {})
        : SlidingWindowAsrManager(std::move(config), [windows](const ASRConfig&) { return windows; }),
          rescore_(std::move(rescore)) {}

    // Made with the letter vocabulary installed.
    static std::shared_ptr<ProbedRecognizer> make(
        std::shared_ptr<AsrManager> windows, SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(),
        Rescore rescore = {}) {
        auto recognizer = std::make_shared<ProbedRecognizer>(std::move(config), std::move(windows), std::move(rescore));
        recognizer->loadModels(letterModels());
        return recognizer;
    }

    using SlidingWindowAsrManager::bufferedSampleCount;
    using SlidingWindowAsrManager::hasUpdateSequence;

    // The boosting settings as they stand.
    struct Boosting {
        std::optional<CustomVocabularyContext> vocabulary;
        std::shared_ptr<const CtcKeywordSpotter> spotter;
        std::shared_ptr<const VocabularyRescorer> rescorer;
        std::optional<ContextBiasingConstants::VocabSizeConfig> sizeConfig;
    };
    Boosting boosting() const {
        std::lock_guard lock(mutex_);
        return {customVocabulary_, ctcSpotter_, vocabularyRescorer_, vocabSizeConfig_};
    }
    // The recognizer's own rescoring of one window.
    std::optional<VocabularyRescorer::RescoreOutput> rescoreWindow(const std::string& text,
                                                                   const std::vector<TokenTiming>& timings,
                                                                   std::span<const float> samples) {
        return SlidingWindowAsrManager::applyVocabularyRescoring(text, timings, samples);
    }

protected:
    // Without `rescore`, the recognizer's own boosting.
    bool vocabularyBoostingActive() const override {
        return rescore_ ? true : SlidingWindowAsrManager::vocabularyBoostingActive();
    }
    std::optional<VocabularyRescorer::RescoreOutput> applyVocabularyRescoring(const std::string& text,
                                                                              const std::vector<TokenTiming>& timings,
                                                                              std::span<const float> samples) override {
        return rescore_ ? rescore_(text, timings, samples) : rescoreWindow(text, timings, samples);
    }

private:
    Rescore rescore_;
};

}  // namespace vokaline::testing
