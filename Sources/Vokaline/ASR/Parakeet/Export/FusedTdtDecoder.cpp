/*
 * Runs greedy token-and-duration decoding of one encoder window through a single model that joins
 * the prediction network's step with the joint. decodeWithTimings checks or resets the carried
 * state, wraps the window in a FusedDecodingCall and hands it to runTdtGreedyPasses as its source
 * of steps. The call keeps two state pairs: the committed one fed to every joint call, and the one
 * the last joint call returned, which only emit adopts. After the passes, the committed state,
 * last token and frame overshoot are written back into decoderState for the next window.
 */
#include "Vokaline/ASR/Parakeet/Export/FusedTdtDecoder.h"

#include "Vokaline/ASR/Parakeet/ASRError.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtTokenFilters.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDurationMapping.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtGreedyPasses.h"
#include "Vokaline/Shared/ANEMemoryUtils.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vokaline {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

std::shared_ptr<MLMultiArray> zeroedFloats(const std::vector<int64_t>& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::Float32, true);
}

// Gives the absolute index of the largest of `count` values from `first`, the earliest one on
// ties; the duration lookup subtracts `first` to get its class.
size_t bestOf(const std::vector<float>& values, size_t first, size_t count) {
    return static_cast<size_t>(std::max_element(values.begin() + static_cast<std::ptrdiff_t>(first),
                                                values.begin() + static_cast<std::ptrdiff_t>(first + count)) -
                               values.begin());
}

// The buffers of one decoding call and the state it carries: `kept` is the
// state the next token is fed with, `latest` the one the last call gave.
class FusedDecodingCall : public TdtStepSource {
public:
    // logits_ holds every token logit (the blank's last), then the duration logits, so its size
    // follows the vocabulary's blank id. targetLength_ is set to 1 once, because each call feeds
    // exactly one token.
    FusedDecodingCall(const ASRConfig& config, const ParakeetExportModels& models, const EncoderFrameView& frames,
                      const TdtWindow& window, std::shared_ptr<MLMultiArray> hidden, std::shared_ptr<MLMultiArray> cell)
        : config_(config),
          models_(models),
          frames_(frames),
          window_(window),
          frame_(zeroedFloats({1, models.encoderWidth, 1})),
          targets_(ANEMemoryUtils::createAlignedArray({1, 1}, MLMultiArrayDataType::Int32, true)),
          targetLength_(ANEMemoryUtils::createAlignedArray({1}, MLMultiArrayDataType::Int32, true)),
          hidden_(std::move(hidden)),
          cell_(std::move(cell)),
          logits_(static_cast<size_t>(models.vocabulary.blankId + 1 + ParakeetExportModels::durationCount)) {
        *static_cast<int32_t*>(targetLength_->dataPointer()) = 1;
    }

    void prepare(int token) override { token_ = token; }

    // Runs the model for one frame with the current token and committed state. The returned state
    // is only held in latestHidden_ and latestCell_, so the committed state stays as it was unless
    // emit is called.
    TdtStep joint(int64_t frame, bool tail) override {
        frames_.copyFrame(frame, static_cast<float*>(frame_->dataPointer()), frame_->strides()[1]);
        *static_cast<int32_t*>(targets_->dataPointer()) = token_;
        const coreml::MLDictionaryFeatureProvider input({{"encoder_outputs", frame_},
                                                         {"targets", targets_},
                                                         {"target_length", targetLength_},
                                                         {"input_states_1", hidden_},
                                                         {"input_states_2", cell_}});
        const auto output = models_.decoderJoint->prediction(input);
        const auto logits = array(*output, "outputs");
        auto hidden = state(*output, "output_states_1");
        auto cell = state(*output, "output_states_2");
        models_.checkJointOutputs(*logits, *hidden, *cell);
        coreml::copyLogicalElements(*logits, logits_.data());
        latestHidden_ = std::move(hidden);
        latestCell_ = std::move(cell);

        // The split between token and duration logits uses the config's blank id, which has to
        // equal the vocabulary's id that sized logits_, as fusedDecodingConfig makes it.
        const int blank = config_.tdtConfig.blankId;
        const size_t tokens = static_cast<size_t>(blank) + 1;
        TdtStep step;
        // The label is the best over all token logits including the blank; its score is that
        // logit's softmax over the same range.
        step.label = static_cast<int>(bestOf(logits_, 0, tokens));
        step.score = TdtTokenFilters::clampedScore(probability(static_cast<size_t>(step.label), tokens));
        if (!tail && window_.language) filter(step, tokens);
        // The best duration logit after the tokens, taken as a class from 0. For example, with
        // 1025 token logits a maximum at index 1027 is class 2, which mapDurationBin turns into a
        // duration through durationBins.
        const size_t durationClass = bestOf(logits_, tokens, ParakeetExportModels::durationCount) - tokens;
        step.duration =
            TdtDurationMapping::mapDurationBin(static_cast<int>(durationClass), config_.tdtConfig.durationBins);
        return step;
    }

    // Commits the state from the last joint call and feeds `label` next; the arrays are swapped by
    // pointer, not copied.
    void emit(int label) override {
        hidden_ = latestHidden_;
        cell_ = latestCell_;
        token_ = label;
    }

    const std::shared_ptr<MLMultiArray>& hidden() const { return hidden_; }
    const std::shared_ptr<MLMultiArray>& cell() const { return cell_; }

private:
    static std::shared_ptr<MLMultiArray> array(const coreml::MLFeatureProvider& output, const std::string& name) {
        const auto value = output.featureValue(name);
        if (!value || !value->multiArrayValue())
            throw ASRError::processingFailed("Decoder joint output missing " + name);
        return value->multiArrayValue();
    }

    static std::shared_ptr<MLMultiArray> state(const coreml::MLFeatureProvider& output, const std::string& name) {
        auto value = array(output, name);
        if (value->dataType() != MLMultiArrayDataType::Float32)
            throw ASRError::processingFailed("Decoder joint output " + name + " is not float32");
        return value;
    }

    // The softmax of one token logit over the first `tokens` logits.
    float probability(size_t label, size_t tokens) const {
        // Subtracting the largest logit keeps exp from overflowing without changing the ratio. For
        // example, logits 2, 1, 0 give 1 / (1 + e^-1 + e^-2) ≈ 0.665 for the first.
        const double best = *std::max_element(logits_.begin(), logits_.begin() + static_cast<std::ptrdiff_t>(tokens));
        double sum = 0;
        for (size_t index = 0; index < tokens; ++index) sum += std::exp(static_cast<double>(logits_[index]) - best);
        return static_cast<float>(std::exp(static_cast<double>(logits_[label]) - best) / sum);
    }

    // The script filter and the blocklist over the best token logits.
    void filter(TdtStep& step, size_t tokens) {
        // Token ids ordered by logit, highest first, of which only min(tokens, topKCount) are
        // sorted and kept: with 1025 tokens that is 64, and with 10 tokens it is all 10.
        std::vector<int> order(tokens);
        std::iota(order.begin(), order.end(), 0);
        const size_t count = std::min<size_t>(tokens, FusedTdtDecoder::topKCount);
        std::partial_sort(
            order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
            [&](int a, int b) { return logits_[static_cast<size_t>(a)] > logits_[static_cast<size_t>(b)]; });
        order.resize(count);
        std::vector<float> values;
        for (int id : order) values.push_back(logits_[static_cast<size_t>(id)]);
        const int blank = config_.tdtConfig.blankId;
        const std::optional<std::vector<int>> ids = order;
        const std::optional<std::vector<float>> logits = values;
        // The language filter may replace the label and score. The blocklist then runs only for
        // Latin-script languages other than English, and only when a vocabulary is present.
        TdtTokenFilters::tokenLanguageFilter(step.label, step.score, ids, logits, window_.language, window_.vocabulary,
                                             blank);
        const Language language = *window_.language;
        if (script(language) == Script::latin && language != Language::english && window_.vocabulary != nullptr)
            TdtTokenFilters::applyEnglishBlocklist(step.label, step.score, order, values, *window_.vocabulary, blank);
    }

    const ASRConfig& config_;
    const ParakeetExportModels& models_;
    const EncoderFrameView& frames_;
    const TdtWindow& window_;
    std::shared_ptr<MLMultiArray> frame_;
    std::shared_ptr<MLMultiArray> targets_;
    std::shared_ptr<MLMultiArray> targetLength_;
    std::shared_ptr<MLMultiArray> hidden_;
    std::shared_ptr<MLMultiArray> cell_;
    std::shared_ptr<MLMultiArray> latestHidden_;
    std::shared_ptr<MLMultiArray> latestCell_;
    std::vector<float> logits_;
    int token_ = 0;
};

}  // namespace

// Carries every setting of `config` over except three: the blank id and symbols per step come from
// the model's vocabulary and config, and the encoder width from the model.
ASRConfig fusedDecodingConfig(const ASRConfig& config, const ParakeetExportModels& models) {
    TdtConfig tdt = config.tdtConfig;
    tdt.blankId = models.vocabulary.blankId;
    tdt.maxSymbolsPerStep = models.config.maxTokensPerStep;
    return ASRConfig(config.sampleRate, tdt, models.encoderWidth, config.parallelChunkConcurrency,
                     config.streamingEnabled, config.streamingThreshold, config.melChunkContext,
                     config.dualDecodeArbitration);
}

FusedTdtDecoder::FusedTdtDecoder(AppLogger logger, ASRConfig config)
    : logger_(std::move(logger)), config_(std::move(config)) {}

TdtHypothesis FusedTdtDecoder::decodeWithTimings(const TdtWindow& window, const ParakeetExportModels& models,
                                                 TdtDecoderState& decoderState, std::stop_token stop) {
    // Fewer than two encoder frames leave the state untouched, as does a start at or past the
    // window's valid frames.
    if (window.encoderSequenceLength < 2) return untouchedTdtHypothesis(decoderState);
    const EncoderFrameView frames(window.encoderOutput, window.encoderSequenceLength, config_.encoderHiddenSize);
    const int start = tdtStartFrame(window, decoderState);
    const int length = std::min(window.actualAudioFrames, window.encoderSequenceLength);
    if (start >= length) return untouchedTdtHypothesis(decoderState);

    const std::vector<int64_t> shape = {models.stateLayers, 1, models.stateWidth};
    // A state with no last token is fresh. A fresh state of the wrong shape is replaced by arrays
    // of the model's shape, and a fresh state of the right shape is zeroed in place. A wrong shape
    // with a last token cannot be continued, so it throws.
    const bool fresh = !decoderState.lastToken;
    if (decoderState.hiddenState->shape() != shape || decoderState.cellState->shape() != shape) {
        if (!fresh)
            throw ASRError::processingFailed("Decoder state shape " +
                                             coreml::describeShape(decoderState.hiddenState->shape()) +
                                             " does not fit the model's " + coreml::describeShape(shape));
        decoderState.hiddenState = zeroedFloats(shape);
        decoderState.cellState = zeroedFloats(shape);
    } else if (fresh) {
        decoderState.hiddenState->fill(0);
        decoderState.cellState->fill(0);
    }
    decoderState.predictorOutput.reset();

    TdtHypothesis hypothesis;
    hypothesis.decState = decoderState;
    hypothesis.lastToken = decoderState.lastToken;
    // The call starts from the state's pointers and swaps in new ones on each emit; they are read
    // back after the passes.
    FusedDecodingCall call(config_, models, frames, window, decoderState.hiddenState, decoderState.cellState);
    const int t = runTdtGreedyPasses(config_.tdtConfig, window, start, length, frames.count(), call, hypothesis, stop);

    decoderState.hiddenState = call.hidden();
    decoderState.cellState = call.cell();
    decoderState.lastToken = hypothesis.lastToken;
    // Overshoot past the valid frames is kept for the next window; for example, a returned t of
    // 127 with 125 frames gives 2. The last chunk keeps none.
    decoderState.timeJump = window.isLastChunk ? std::nullopt : std::optional<int>(t - length);
    // Assigned again so the returned hypothesis carries the updated state, not the one copied in
    // before decoding.
    hypothesis.decState = decoderState;
    return hypothesis;
}

}  // namespace vokaline
