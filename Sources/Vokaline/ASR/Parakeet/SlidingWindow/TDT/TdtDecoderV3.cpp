/*
 * Decodes one encoder window with the token-and-duration greedy scheme and carries
 * prediction-network state across windows. decodeWithTimings builds a DecodingCall, which holds
 * the call's input and output buffers, and passes it to runTdtGreedyPasses as the step source.
 * prepare readies the decoder step for a token, joint scores a frame, and emit runs the prediction
 * network on an emitted label. On return, the hypothesis' state, last token and time jump are
 * written back into decoderState for the next window.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderV3.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtTokenFilters.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDurationMapping.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtGreedyPasses.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"
#include "Vokaline/Shared/ASRConstants.h"
#include "Vokaline/Shared/Cancellation.h"

#include <algorithm>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

// The prediction network's projection; a missing or non-array output throws.
std::shared_ptr<MLMultiArray> decoderOutput(const coreml::MLFeatureProvider& output) {
    const auto value = output.featureValue("decoder");
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed("Invalid decoder output");
    return value->multiArrayValue();
}

std::shared_ptr<MLMultiArray> aligned(std::vector<int64_t> shape, MLMultiArrayDataType type) {
    return ANEMemoryUtils::createAlignedArray(shape, type, true);
}

// The buffers and models of one decoding call. The prediction network's
// output for the last emitted token is cached in the caller's state between
// emissions, and the state after it travels in the hypothesis.
class DecodingCall : public TdtStepSource {
public:
    // Every step buffer is allocated once per call and reused on each step; writing encoderStep_
    // or decoderStep_ feeds the next joint prediction through jointInput_. targetLength_ is fixed
    // at 1 because each run feeds a single token.
    DecodingCall(const ASRConfig& config, TdtModelInference& inference, const EncoderFrameView& frames,
                 const coreml::MLModel& decoderModel, const coreml::MLModel& jointModel, const TdtWindow& window,
                 TdtDecoderState& decoderState, TdtHypothesis& hypothesis)
        : decoderState_(decoderState),
          hypothesis_(hypothesis),
          config_(config),
          inference_(inference),
          frames_(frames),
          decoderModel_(decoderModel),
          jointModel_(jointModel),
          window_(window),
          targets_(aligned({1, 1}, MLMultiArrayDataType::Int32)),
          targetLength_(aligned({1}, MLMultiArrayDataType::Int32)),
          encoderStep_(aligned({1, config.encoderHiddenSize, 1}, MLMultiArrayDataType::Float32)),
          decoderStep_(aligned({1, ASRConstants::decoderHiddenSize, 1}, MLMultiArrayDataType::Float32)),
          jointInput_(encoderStep_, decoderStep_),
          tokenBacking_(aligned({1, 1, 1}, MLMultiArrayDataType::Int32)),
          probabilityBacking_(aligned({1, 1, 1}, MLMultiArrayDataType::Float32)),
          durationBacking_(aligned({1, 1, 1}, MLMultiArrayDataType::Int32)) {
        *static_cast<int32_t*>(targetLength_->dataPointer()) = 1;
    }

    // Runs the prediction network on `token` from `state`; the new state's
    // arrays are the outputs written into the state's own arrays.
    std::pair<TdtDecoderState, std::shared_ptr<coreml::MLFeatureProvider>> predict(int token,
                                                                                   const TdtDecoderState& state) {
        *static_cast<int32_t*>(targets_->dataPointer()) = token;
        // The state's arrays are both inputs and, through the backings below, outputs, so the run
        // can overwrite them in place and every state copy sharing them changes too.
        const coreml::MLDictionaryFeatureProvider input({{"targets", targets_},
                                                         {"target_length", targetLength_},
                                                         {"h_in", state.hiddenState},
                                                         {"c_in", state.cellState}});
        // This replaces the joint's three backings in the shared options, which is why
        // runJointPrepared rebinds them on each step.
        inference_.setOutputBackings({{"h_out", state.hiddenState}, {"c_out", state.cellState}});
        auto output = decoderModel_.prediction(input, inference_.predictionOptions);
        TdtDecoderState next = state;
        next.update(*output);
        return {std::move(next), std::move(output)};
    }

    void prepareDecoderStep(const MLMultiArray& projection) {
        TdtModelInference::normalizeDecoderProjection(projection, decoderStep_);
    }

    // The prediction-network output for `token`: the cached one, or a run from
    // the hypothesis' state; the state the next run starts from is kept.
    void prepare(int token) override {
        // Starts from the hypothesis' latest state when it has one, else from the caller's state.
        pending_ = hypothesis_.decState ? *hypothesis_.decState : decoderState_;
        // With a cached projection, no prediction run happens; pending_ stays at the hypothesis
        // state, which was produced by that same run.
        if (decoderState_.predictorOutput) {
            prepareDecoderStep(*decoderState_.predictorOutput);
            return;
        }
        // Without a cache, runs on token and keeps the advanced state for emit.
        auto [next, output] = predict(token, *pending_);
        prepareDecoderStep(*decoderOutput(*output));
        pending_ = std::move(next);
    }

    void emit(int label) override {
        // prepare must run before emit, because pending_ is empty until prepare sets it.
        auto [state, output] = predict(label, *pending_);
        // Caches the new projection so the next prepare skips its run.
        decoderState_.predictorOutput = decoderOutput(*output);
        hypothesis_.decState = std::move(state);
    }

    // The joint network at frame `frame`: label, clamped score and mapped
    // duration, with the script filter and the blocklist unless `tail`.
    TdtStep joint(int64_t frame, bool tail) override {
        // The top-K outputs are read only when a language is set, since both filters need them.
        const bool needsTopK = window_.language.has_value();
        auto decision = inference_.runJointPrepared(
            frames_, frame, *decoderStep_, jointModel_, *encoderStep_, static_cast<float*>(encoderStep_->dataPointer()),
            encoderStep_->strides()[1], jointInput_, tokenBacking_, probabilityBacking_, durationBacking_, needsTopK);
        // Duration starts at 0 and is filled after the filters, which change only label and score.
        TdtStep step{decision.token, TdtTokenFilters::clampedScore(decision.probability), 0};
        // The tail pass keeps the joint network's raw choice.
        if (!tail) {
            const int blank = config_.tdtConfig.blankId;
            TdtTokenFilters::tokenLanguageFilter(step.label, step.score, decision.topKIds, decision.topKLogits,
                                                 window_.language, window_.vocabulary, blank);
            const auto& language = window_.language;
            // The blocklist applies only to Latin-script languages other than English, and runs
            // after the script filter, so it sees the possibly replaced label.
            if (language && script(*language) == Script::latin && *language != Language::english && decision.topKIds &&
                decision.topKLogits && window_.vocabulary != nullptr)
                TdtTokenFilters::applyEnglishBlocklist(step.label, step.score, *decision.topKIds, *decision.topKLogits,
                                                       *window_.vocabulary, blank);
        }
        // Converts the bin index through tdtConfig.durationBins.
        step.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, config_.tdtConfig.durationBins);
        return step;
    }

private:
    // The caller's state; its predictorOutput is the cache that prepare reads and emit writes.
    TdtDecoderState& decoderState_;
    TdtHypothesis& hypothesis_;
    // The state the next prediction run starts from; set by prepare, read by emit.
    std::optional<TdtDecoderState> pending_;
    const ASRConfig& config_;
    TdtModelInference& inference_;
    const EncoderFrameView& frames_;
    const coreml::MLModel& decoderModel_;
    const coreml::MLModel& jointModel_;
    const TdtWindow& window_;
    std::shared_ptr<MLMultiArray> targets_;
    std::shared_ptr<MLMultiArray> targetLength_;
    std::shared_ptr<MLMultiArray> encoderStep_;
    std::shared_ptr<MLMultiArray> decoderStep_;
    // Initialized from encoderStep_ and decoderStep_, so it must stay declared after them, since
    // members initialize in declaration order.
    ReusableJointInputProvider jointInput_;
    std::shared_ptr<MLMultiArray> tokenBacking_;
    std::shared_ptr<MLMultiArray> probabilityBacking_;
    std::shared_ptr<MLMultiArray> durationBacking_;
};

}  // namespace

TdtDecoderV3::TdtDecoderV3(AppLogger logger, ASRConfig config)
    : logger_(std::move(logger)), config_(std::move(config)) {}

bool TdtDecoderV3::isEnglishBlocklisted(int token) { return TdtTokenFilters::isEnglishBlocklisted(token); }

TdtHypothesis TdtDecoderV3::decodeWithTimings(const TdtWindow& window, const coreml::MLModel& decoderModel,
                                              const coreml::MLModel& jointModel, TdtDecoderState& decoderState,
                                              std::stop_token stop) {
    // Fewer than two encoder frames: returns early without running either model.
    if (window.encoderSequenceLength < 2) return untouchedTdtHypothesis(decoderState);
    const EncoderFrameView frames(window.encoderOutput, window.encoderSequenceLength, config_.encoderHiddenSize);
    const TdtConfig& tdt = config_.tdtConfig;
    const int blank = tdt.blankId;

    TdtHypothesis hypothesis;
    // The hypothesis starts out sharing decoderState's arrays.
    hypothesis.decState = decoderState;
    hypothesis.lastToken = decoderState.lastToken;

    // length clamps to the frames holding real audio; e.g. 40 valid frames, 32 audio frames and
    // start 35 return early.
    const int start = tdtStartFrame(window, decoderState);
    const int length = std::min(window.actualAudioFrames, window.encoderSequenceLength);
    if (start >= length) return untouchedTdtHypothesis(decoderState);

    DecodingCall call(config_, modelInference_, frames, decoderModel, jointModel, window, decoderState, hypothesis);

    // A fresh state, with no last token and no cache, is primed by zeroing the arrays and running
    // on blank, so the first prepare finds a cached projection.
    if (!decoderState.lastToken && !decoderState.predictorOutput) {
        decoderState.hiddenState->fill(0);
        decoderState.cellState->fill(0);
        auto [state, output] = call.predict(blank, decoderState);
        decoderState.predictorOutput = decoderOutput(*output);
        hypothesis.decState = std::move(state);
    }

    // t is the frame at which the passes stopped.
    const int t = runTdtGreedyPasses(tdt, window, start, length, frames.count(), call, hypothesis, stop);

    // Writes the hypothesis' final state back so the next window resumes from it.
    decoderState.hiddenState = hypothesis.decState->hiddenState;
    decoderState.cellState = hypothesis.decState->cellState;
    decoderState.predictorOutput = hypothesis.decState->predictorOutput;
    decoderState.lastToken = hypothesis.lastToken;
    // After a punctuation token, the cache is dropped, so the next window's first prepare runs the
    // prediction network again from the stored state.
    if (hypothesis.lastToken && ASRConstants::isPunctuationToken(*hypothesis.lastToken))
        decoderState.predictorOutput.reset();
    // Frames past the usable end; e.g. t 34 with length 32 gives 2. The last chunk leaves no jump.
    decoderState.timeJump = window.isLastChunk ? std::nullopt : std::optional<int>(t - length);
    return hypothesis;
}

// A config whose blank is already 1024 is kept as given. Otherwise the config is rebuilt with
// blankId 1024, copying the other listed fields.
TdtDecoderV2::TdtDecoderV2(const ASRConfig& config) : config_(config) {
    if (config.tdtConfig.blankId == 1024) return;
    TdtConfig tdt = config.tdtConfig;
    tdt.blankId = 1024;
    config_ = ASRConfig(config.sampleRate, tdt, config.encoderHiddenSize, config.parallelChunkConcurrency,
                        config.streamingEnabled, config.streamingThreshold, config.melChunkContext,
                        config.dualDecodeArbitration);
}

}  // namespace vokaline
