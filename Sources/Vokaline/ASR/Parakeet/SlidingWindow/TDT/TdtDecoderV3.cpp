#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderV3.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtTokenFilters.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDurationMapping.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"
#include "Vokaline/Shared/ASRConstants.h"
#include "Vokaline/Shared/Cancellation.h"

#include <algorithm>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

std::shared_ptr<MLMultiArray> decoderOutput(const coreml::MLFeatureProvider& output) {
    const auto value = output.featureValue("decoder");
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed("Invalid decoder output");
    return value->multiArrayValue();
}

std::shared_ptr<MLMultiArray> aligned(std::vector<int64_t> shape, MLMultiArrayDataType type) {
    return ANEMemoryUtils::createAlignedArray(shape, type, true);
}

struct Step {
    int label = 0;
    float score = 0;
    int duration = 0;
};

// The buffers and models of one decoding call.
class DecodingCall {
public:
    DecodingCall(const ASRConfig& config, TdtModelInference& inference, const EncoderFrameView& frames,
                 const coreml::MLModel& decoderModel, const coreml::MLModel& jointModel, const TdtWindow& window)
        : config_(config),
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
        const coreml::MLDictionaryFeatureProvider input({{"targets", targets_},
                                                         {"target_length", targetLength_},
                                                         {"h_in", state.hiddenState},
                                                         {"c_in", state.cellState}});
        inference_.setOutputBackings({{"h_out", state.hiddenState}, {"c_out", state.cellState}});
        auto output = decoderModel_.prediction(input, inference_.predictionOptions);
        TdtDecoderState next = state;
        next.update(*output);
        return {std::move(next), std::move(output)};
    }

    void prepareDecoderStep(const MLMultiArray& projection) {
        TdtModelInference::normalizeDecoderProjection(projection, decoderStep_);
    }

    // The joint network at frame `frame`: label, clamped score and mapped
    // duration, with the script filter and the blocklist unless `tail`.
    Step joint(int64_t frame, bool tail) {
        const bool needsTopK = window_.language.has_value();
        auto decision = inference_.runJointPrepared(
            frames_, frame, *decoderStep_, jointModel_, *encoderStep_, static_cast<float*>(encoderStep_->dataPointer()),
            encoderStep_->strides()[1], jointInput_, tokenBacking_, probabilityBacking_, durationBacking_, needsTopK);
        Step step{decision.token, TdtTokenFilters::clampedScore(decision.probability), 0};
        if (!tail) {
            const int blank = config_.tdtConfig.blankId;
            TdtTokenFilters::tokenLanguageFilter(step.label, step.score, decision.topKIds, decision.topKLogits,
                                                 window_.language, window_.vocabulary, blank);
            const auto& language = window_.language;
            if (language && script(*language) == Script::latin && *language != Language::english && decision.topKIds &&
                decision.topKLogits && window_.vocabulary != nullptr)
                TdtTokenFilters::applyEnglishBlocklist(step.label, step.score, *decision.topKIds, *decision.topKLogits,
                                                       *window_.vocabulary, blank);
        }
        step.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, config_.tdtConfig.durationBins);
        return step;
    }

private:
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
    const auto untouched = [&] {
        TdtHypothesis empty;
        empty.decState = decoderState;
        return empty;
    };
    if (window.encoderSequenceLength < 2) return untouched();
    const EncoderFrameView frames(window.encoderOutput, window.encoderSequenceLength, config_.encoderHiddenSize);
    const TdtConfig& tdt = config_.tdtConfig;
    const int blank = tdt.blankId;

    TdtHypothesis hypothesis;
    hypothesis.decState = decoderState;
    hypothesis.lastToken = decoderState.lastToken;

    int t;
    if (window.initialTimeIndexOverride)
        t = *window.initialTimeIndexOverride;
    else if (decoderState.timeJump) {
        const int jump = *decoderState.timeJump;
        t = jump == 0 && window.contextFrameAdjustment == 0 ? 25 : std::max(0, jump + window.contextFrameAdjustment);
    } else
        t = window.contextFrameAdjustment;
    const int length = std::min(window.actualAudioFrames, window.encoderSequenceLength);
    const int lastFrame = length - 1;
    int safe = std::min(t, lastFrame);
    if (t >= length) return untouched();

    DecodingCall call(config_, modelInference_, frames, decoderModel, jointModel, window);

    if (!decoderState.lastToken && !decoderState.predictorOutput) {
        decoderState.hiddenState->fill(0);
        decoderState.cellState->fill(0);
        auto [state, output] = call.predict(blank, decoderState);
        decoderState.predictorOutput = decoderOutput(*output);
        hypothesis.decState = std::move(state);
    }

    const auto record = [&](int label, int globalFrame, float score, int duration) {
        if (window.emitTokensAfterGlobalFrame && globalFrame < *window.emitTokensAfterGlobalFrame) return;
        hypothesis.ySequence.push_back(label);
        hypothesis.timestamps.push_back(globalFrame);
        hypothesis.tokenConfidences.push_back(score);
        hypothesis.tokenDurations.push_back(duration);
        hypothesis.score += score;
    };
    // The prediction-network output for `input`: the cached one, or a run from
    // the hypothesis' state. Returns the state the next run starts from.
    const auto prepareDecoderStep = [&](int input) {
        TdtDecoderState state = hypothesis.decState ? *hypothesis.decState : decoderState;
        if (decoderState.predictorOutput) {
            call.prepareDecoderStep(*decoderState.predictorOutput);
            return state;
        }
        auto [next, output] = call.predict(input, state);
        call.prepareDecoderStep(*decoderOutput(*output));
        return next;
    };
    const auto emit = [&](int label, const TdtDecoderState& from) {
        hypothesis.lastToken = label;
        auto [state, output] = call.predict(label, from);
        decoderState.predictorOutput = decoderOutput(*output);
        hypothesis.decState = std::move(state);
    };

    int tokensEmitted = 0;
    int lastEmissionFrame = -1;
    int emissionsAtFrame = 0;
    while (t < length) {
        throwIfCancelled(stop);
        const TdtDecoderState state = prepareDecoderStep(hypothesis.lastToken.value_or(blank));
        Step step = call.joint(safe, false);
        if (step.label == blank && step.duration <= 1 && step.duration >= 0)
            step.duration = 1;
        else if (step.label != blank && step.duration == 0)
            step.duration = t == lastEmissionFrame && emissionsAtFrame > 0 ? 1 : 0;
        int labelFrame = t;
        t += step.duration;
        safe = std::min(t, lastFrame);

        while (step.label == blank && t < length) {
            throwIfCancelled(stop);
            labelFrame = t;
            step = call.joint(safe, false);
            if (step.label == blank && step.duration <= 1 && step.duration >= 0) step.duration = 1;
            t += step.duration;
            safe = std::min(t, lastFrame);
        }
        if (t >= length || step.label == blank) continue;

        if (++tokensEmitted > tdt.maxTokensPerChunk) break;
        record(step.label, labelFrame + window.globalFrameOffset, step.score, step.duration);
        emit(step.label, state);

        bool forceAdvance = false;
        if (labelFrame == lastEmissionFrame) {
            forceAdvance = ++emissionsAtFrame >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep <= 1) {
            forceAdvance = true;
        } else {
            emissionsAtFrame = 1;
            lastEmissionFrame = labelFrame;
        }
        if (forceAdvance) {
            t = std::min(t + 1, lastFrame);
            safe = t;
            emissionsAtFrame = 0;
            lastEmissionFrame = -1;
        }
    }

    if (window.isLastChunk && tdt.maxSymbolsPerStep >= 1) {
        int tailToken = hypothesis.lastToken.value_or(blank);
        int tailFrame = t;
        int blanks = 0;
        const int64_t lastViewFrame = frames.count() - 1;
        for (int step = 0; step < tdt.maxSymbolsPerStep && blanks < tdt.consecutiveBlankLimit; ++step) {
            throwIfCancelled(stop);
            const TdtDecoderState state = prepareDecoderStep(tailToken);
            const int64_t candidates[3] = {std::min<int64_t>(lastViewFrame, tailFrame),
                                           std::min<int64_t>(lastViewFrame, lastFrame),
                                           std::min<int64_t>(lastViewFrame, std::max(length - 2, 0))};
            Step found = call.joint(candidates[step % 3], true);
            if (found.label == blank) {
                ++blanks;
            } else {
                record(found.label, std::min(tailFrame, lastFrame) + window.globalFrameOffset, found.score,
                       found.duration);
                tailToken = found.label;
                emit(found.label, state);
                blanks = 0;
            }
            if (found.duration < 1) found.duration = 1;
            tailFrame = std::min(tailFrame + found.duration, length);
        }
    }

    decoderState.hiddenState = hypothesis.decState->hiddenState;
    decoderState.cellState = hypothesis.decState->cellState;
    decoderState.predictorOutput = hypothesis.decState->predictorOutput;
    decoderState.lastToken = hypothesis.lastToken;
    if (hypothesis.lastToken && ASRConstants::isPunctuationToken(*hypothesis.lastToken))
        decoderState.predictorOutput.reset();
    decoderState.timeJump = window.isLastChunk ? std::nullopt : std::optional<int>(t - length);
    return hypothesis;
}

TdtDecoderV2::TdtDecoderV2(const ASRConfig& config) : config_(config) {
    if (config.tdtConfig.blankId == 1024) return;
    TdtConfig tdt = config.tdtConfig;
    tdt.blankId = 1024;
    config_ = ASRConfig(config.sampleRate, tdt, config.encoderHiddenSize, config.parallelChunkConcurrency,
                        config.streamingEnabled, config.streamingThreshold, config.melChunkContext,
                        config.dualDecodeArbitration);
}

}  // namespace vokaline
