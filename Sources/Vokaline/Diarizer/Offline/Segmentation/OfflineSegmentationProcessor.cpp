/*
 * Runs the segmentation model over the audio in batches of overlapping windows. It decodes each
 * window's per-frame class scores into log-probabilities and hard per-speaker weights through a
 * powerset table. Each decoded window becomes a SegmentationChunk, which is appended to the
 * returned SegmentationOutput and also passed to the chunk handler until the handler asks to stop.
 * A warm-up prediction runs first. A rolling window buffer lets consecutive overlapping windows
 * reuse the samples they share. Diagnostics and timings are gathered along the way and only logged
 * after the last batch.
 */
#include "Vokaline/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"

#include "Vokaline/Diarizer/Core/VDSPOperations.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Diarizer/Offline/Utils/ProfilingLog.h"
#include "Vokaline/Shared/Cancellation.h"
#include "Vokaline/Shared/MultiArrayHelpers.h"
#include "Vokaline/Shared/SaturatingArithmetic.h"
#include "Vokaline/Shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vokaline {

namespace {

using Clock = std::chrono::steady_clock;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// These are winning-probability thresholds. Each of the nine histogram buckets counts frames at or
// above its threshold, so the buckets are cumulative rather than disjoint.
constexpr float kWinningThresholds[9] = {0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};
// 2^31 samples; a window's sample count must stay below it.
constexpr int64_t kSegmentationWindowSampleLimit = int64_t{1} << 31;

const AppLogger& offlineSegmentationLogger() {
    static const AppLogger instance("OfflineSegmentation");
    return instance;
}

// The statistics the finishing debug lines report.
struct Diagnostics {
    // For each class, the probability summed over all decoded frames, and how many frames chose
    // that class as argmax.
    std::vector<float> classSums;
    std::vector<int64_t> argMaxCounts;
    std::vector<int64_t> histogram = std::vector<int64_t>(9, 0);
    int64_t activeFrames = 0;
    int64_t speechFrames = 0;
    double winningSum = 0;
    double emptyClassSum = 0;
    float winningMinimum = 1.0f;
    float winningMaximum = 0.0f;
};

// The model output this processor decodes, chosen by name, and its values.
struct Scores {
    std::shared_ptr<MLMultiArray> array;
    std::vector<float> copy;  // the logical elements, when the array is not contiguous
    // Points into either the array or copy, so it is usable only while this Scores and its array
    // are alive.
    const float* values = nullptr;
};

// Prefers an output named "segments", then "log_probs", then the first multiarray among the
// remaining outputs. The model's declared outputs come first in declared order, then the rest.
// Throws processingFailed, listing the names, when no output is a multiarray or the chosen one is
// not Float32.
Scores chooseScores(const coreml::MLFeatureProvider& output, const coreml::MLModel& model) {
    const auto multiArray = [&](const std::string& name) -> std::shared_ptr<MLMultiArray> {
        const auto value = output.featureValue(name);
        return value ? value->multiArrayValue() : nullptr;
    };
    std::vector<std::string> names;
    const auto present = output.featureNames();
    for (const auto& name : model.modelDescription().outputNames)
        if (present.contains(name)) names.push_back(name);
    for (const auto& name : present)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);

    Scores scores;
    scores.array = multiArray("segments");
    if (!scores.array) scores.array = multiArray("log_probs");
    for (size_t i = 0; !scores.array && i < names.size(); ++i) scores.array = multiArray(names[i]);
    if (!scores.array) {
        std::string available = "[";
        for (size_t i = 0; i < names.size(); ++i) available += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
        throw OfflineDiarizationError::processingFailed(
            "Segmentation model missing expected multiarray output. Available: " + available + "]");
    }
    if (scores.array->dataType() != MLMultiArrayDataType::Float32)
        throw OfflineDiarizationError::processingFailed("Unsupported segmentation output type: " +
                                                        std::to_string(static_cast<int32_t>(scores.array->dataType())));
    if (scores.array->isContiguous()) {
        scores.values = static_cast<const float*>(scores.array->dataPointer());
    } else {
        // A non-contiguous array is copied in logical order, so decoding can index the values as
        // [window, frame, class] in either case.
        scores.copy.resize(static_cast<size_t>(scores.array->count()));
        coreml::copyLogicalElements(*scores.array, scores.copy.data());
        scores.values = scores.copy.data();
    }
    return scores;
}

}  // namespace

// Maps a class index to the speaker slots active in it: 0 has none, 1–3 have one speaker, 4–6 have
// two, and 7 has all three.
const std::vector<std::vector<int>>& OfflineSegmentationProcessor::powerset() {
    static const std::vector<std::vector<int>> table = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    return table;
}

OfflineSegmentationProcessor::OfflineSegmentationProcessor(ScoresCheck check)
    : logger_("OfflineSegmentation"),
      signposter_("com.vokaline.diarization", "PointsOfInterest"),
      memoryOptimizer_(std::make_unique<ANEMemoryOptimizer>()),
      check_(std::move(check)) {}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const coreml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkHandler& chunkHandler, std::stop_token stop) {
    const int64_t total = audioSource.sampleCount();
    // Empty audio is reported as no speech before any model call is made.
    if (total < 1) throw OfflineDiarizationError::noSpeechDetected();
    const int64_t W = config.samplesPerWindow();
    const int64_t S = config.samplesPerStep();
    if (W >= kSegmentationWindowSampleLimit)
        throw OfflineDiarizationError::invalidConfiguration(
            "segmentation.windowDurationSeconds × sampleRate must be below 2147483648 samples, got " +
            std::to_string(W));
    if (W < 1) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(W) + ", stepSize=" + std::to_string(S) +
                  ", totalSamples=" + std::to_string(total));

    const auto& table = powerset();
    const size_t tableSize = table.size();
    const float onset = config.segmentation.speechOnsetThreshold;
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const double windowSeconds = config.segmentation.windowDurationSeconds;
    Diagnostics diagnostics;
    diagnostics.classSums.assign(tableSize, 0.0f);
    diagnostics.argMaxCounts.assign(tableSize, 0);
    std::vector<float> window(static_cast<size_t>(W), 0.0f);

    // Runs a warm-up prediction on a zeroed {1, 1, W} buffer. Any failure is only logged and
    // processing continues, so a real fault surfaces in the batch predictions.
    try {
        const auto warmup = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(W),
                                                              {1, 1, W}, MLMultiArrayDataType::Float32);
        reset(*warmup, 0);
        const ZeroCopyDiarizerFeatureProvider input({{"audio", coreml::MLFeatureValue(warmup)}});
        prefetchToNeuralEngine(*warmup);
        (void)segmentationModel.prediction(input, coreml::MLPredictionOptions{});
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }
    throwIfCancelled(stop);

    SegmentationOutput output;
    output.numSpeakers = speakerSlots;
    Clock::duration preparation{}, prediction{};
    int64_t windowsSent = 0;
    int64_t nextStart = 0;
    int64_t previousStart = 0;
    bool filledAny = false;
    // Once the handler returns stop it is not called again, but windows are still segmented and
    // collected into the output.
    bool handlerActive = static_cast<bool>(chunkHandler);
    int64_t chunkIndex = 0;
    std::vector<int64_t> starts;
    starts.reserve(maxBatchSize);
    for (bool firstBatch = true;; firstBatch = false) {
        starts.clear();
        // Collects up to maxBatchSize window starts, S samples apart, while the start lies inside
        // the audio. E.g. 50000 samples with S = 16000 give starts 0, 16000, 32000 and 48000.
        // saturatingAdd keeps nextStart from overflowing past the int64 range.
        while (static_cast<int64_t>(starts.size()) < maxBatchSize && nextStart < total) {
            starts.push_back(nextStart);
            nextStart = saturatingAdd(nextStart, S);
        }
        if (starts.empty()) {
            if (firstBatch)
                throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }

        // Prepare: only S new samples per window when the windows overlap.
        const auto preparing = Clock::now();
        const auto n = static_cast<int64_t>(starts.size());
        const auto batch = memoryOptimizer_->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(W), {n, 1, W},
            MLMultiArrayDataType::Float32);
        auto* batchValues = static_cast<float*>(batch->dataPointer());
        const int64_t windowStride = batch->strides()[0];
        const int64_t sampleStride = batch->strides()[2];
        for (int64_t i = 0; i < n; ++i) {
            const int64_t s = starts[static_cast<size_t>(i)];
            // When windows overlap and this start follows the previous one by exactly S, the
            // window's last W − S samples are shifted to its front and only S new samples are
            // read. E.g. W = 160000 and S = 16000 keep 144000 samples and read 16000 from s +
            // 144000. `window` lives across batches, so this reuse continues over batch
            // boundaries.
            if (S < W && filledAny && s == previousStart + S) {
                std::memmove(window.data(), window.data() + S, static_cast<size_t>(W - S) * sizeof(float));
                std::fill(window.begin() + (W - S), window.end(), 0.0f);
                const int64_t readFrom = s + (W - S);
                // Near the end of the audio there are fewer new samples, or none, and the rest of
                // the tail stays zero as padding.
                if (readFrom < total)
                    audioSource.copySamples(window.data() + (W - S), readFrom, std::min(S, total - readFrom));
            } else {
                // The first window, non-overlapping windows and any jump are read from scratch,
                // zero-padded past the end of the audio.
                std::fill(window.begin(), window.end(), 0.0f);
                const int64_t count = std::min(total - s, W);
                if (count > 0) audioSource.copySamples(window.data(), s, count);
            }
            float* row = batchValues + i * windowStride;
            // The batch is written through its strides, so a non-unit sample stride is filled
            // element by element, while the unit-stride case is a single copy.
            if (sampleStride == 1) {
                std::memcpy(row, window.data(), static_cast<size_t>(W) * sizeof(float));
            } else {
                for (int64_t k = 0; k < W; ++k) row[k * sampleStride] = window[static_cast<size_t>(k)];
            }
            previousStart = s;
            filledAny = true;
        }
        preparation += Clock::now() - preparing;
        windowsSent += n;

        const ZeroCopyDiarizerFeatureProvider input({{"audio", coreml::MLFeatureValue(batch)}});
        const coreml::MLPredictionOptions options;
        prefetchToNeuralEngine(*batch);
        // The interval is held in an optional so that reset ends it right after the prediction,
        // before decoding starts.
        std::optional<platform::Signposter::Interval> interval(
            signposter_.beginInterval("Segmentation Model Prediction"));
        // Checked after the batch is prepared and just before the prediction.
        throwIfCancelled(stop);
        const auto predicting = Clock::now();
        const auto result = segmentationModel.prediction(input, options);
        prediction += Clock::now() - predicting;
        interval.reset();

        // Decode.
        const Scores scores = chooseScores(*result, segmentationModel);
        // The optional check sees the raw output before its shape is validated.
        if (check_) check_(*scores.array);
        const auto& shape = scores.array->shape();
        int64_t windows = 0, frames = 0, classes = 0;
        // A 2-D output is one window of [frames, classes]; a 3-D output is [windows, frames,
        // classes].
        if (shape.size() == 2) {
            windows = 1;
            frames = shape[0];
            classes = shape[1];
        } else if (shape.size() == 3) {
            windows = shape[0];
            frames = shape[1];
            classes = shape[2];
        }
        if (shape.size() < 2 || shape.size() > 3 || frames < 1 || classes < 1)
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                            coreml::describeShape(shape));
        // Fewer windows than sent are accepted. Only the returned windows become chunks, paired in
        // order with the batch's first starts.
        if (windows > n)
            throw OfflineDiarizationError::processingFailed("Segmentation model returned " + std::to_string(windows) +
                                                            " windows for a batch of " + std::to_string(n));
        // Extra classes are only logged. An argmax beyond the table is clamped to its last entry
        // below, and probabilities of classes beyond the table are left out of the class sums.
        if (static_cast<int64_t>(tableSize) < classes)
            logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                          std::to_string(tableSize) + " powerset entries available");
        // E.g. a 10 s window decoded into 500 frames gives 0.02 s per frame.
        const double frameDuration = windowSeconds / static_cast<double>(frames);
        std::vector<float> row(static_cast<size_t>(classes));
        for (int64_t b = 0; b < windows; ++b) {
            SegmentationChunk chunk;
            chunk.chunkIndex = chunkIndex;
            chunk.chunkOffsetSeconds = static_cast<double>(starts[static_cast<size_t>(b)]) / sampleRate;
            chunk.frameDuration = frameDuration;
            chunk.logProbs.reserve(static_cast<size_t>(frames));
            chunk.speakerWeights.reserve(static_cast<size_t>(frames));
            for (int64_t f = 0; f < frames; ++f) {
                const float* scoresOfFrame = scores.values + (b * frames + f) * classes;
                std::copy_n(scoresOfFrame, classes, row.begin());
                // Argmax over the raw scores; the strict comparison keeps the lowest index on
                // ties.
                size_t best = 0;
                float bestValue = -FLT_MAX;
                for (size_t c = 0; c < row.size(); ++c)
                    if (row[c] > bestValue) {
                        bestValue = row[c];
                        best = c;
                    }
                // Log-softmax: logp = score − logSumExp and p = exp(logp). E.g. scores [0, ln 3]
                // give lse = ln 4 and p = [0.25, 0.75].
                const float lse = VDSPOperations::logSumExp(row);
                std::vector<float> logp(row.size());
                std::vector<float> p(row.size());
                for (size_t c = 0; c < row.size(); ++c) {
                    logp[c] = row[c] - lse;
                    p[c] = std::exp(logp[c]);
                    if (c < tableSize) diagnostics.classSums[c] += p[c];
                }
                if (best < tableSize) ++diagnostics.argMaxCounts[best];
                // Keeps cls inside the powerset table even when the model returns more classes.
                const size_t cls = std::min(best, tableSize - 1);
                std::vector<float> weights(speakerSlots, 0.0f);
                bool anyActive = false;
                // Each slot of the chosen class below speakerSlots gets weight 1 and the others
                // stay 0, so the weights form a hard 0/1 mask.
                for (int slot : table[cls])
                    if (slot < speakerSlots) {
                        weights[static_cast<size_t>(slot)] = 1.0f;
                        anyActive = true;
                    }
                // The probability of class 0, the class with no speaker; since classes is at least
                // 1, this class always exists.
                const float p0 = p[0];
                // Winning-probability statistics cover only frames whose chosen class has an
                // active speaker.
                if (anyActive) {
                    const float winning = p[cls];
                    ++diagnostics.activeFrames;
                    diagnostics.winningMinimum = std::min(diagnostics.winningMinimum, winning);
                    diagnostics.winningMaximum = std::max(diagnostics.winningMaximum, winning);
                    for (size_t k = 0; k < 9; ++k)
                        if (winning >= kWinningThresholds[k]) ++diagnostics.histogram[k];
                    diagnostics.winningSum += winning;
                    diagnostics.emptyClassSum += p0;
                }
                // A frame counts as speech when 1 − p0 reaches the onset threshold, independently
                // of the argmax; e.g. p0 = 0.3 with onset 0.5 counts.
                if (std::clamp(1.0f - p0, 0.0f, 1.0f) >= onset) ++diagnostics.speechFrames;
                chunk.logProbs.push_back(std::move(logp));
                chunk.speakerWeights.push_back(std::move(weights));
            }
            // The output takes its own copies of the chunk's rows, leaving the chunk whole for the
            // handler.
            output.chunkOffsets.push_back(chunk.chunkOffsetSeconds);
            output.logProbs.push_back(chunk.logProbs);
            output.speakerWeights.push_back(chunk.speakerWeights);
            if (handlerActive && chunkHandler(chunk) == SegmentationChunkContinuation::stop) handlerActive = false;
            if (chunkIndex == 0) {
                // Weights are 0 or 1, so for an onset in (0, 1] this counts, per slot, the first
                // chunk's frames whose class includes that slot.
                std::vector<int64_t> counts(speakerSlots, 0);
                for (const auto& weights : chunk.speakerWeights)
                    for (size_t slot = 0; slot < weights.size(); ++slot)
                        if (weights[slot] >= onset) ++counts[slot];
                logger_.debug("Chunk 0 speaker frame counts: " + coreml::describeShape(counts));
            }
            ++chunkIndex;
        }
        // These are set per batch, so the output reports the last batch's values, and the totals
        // below multiply that frame count by numChunks.
        output.numFrames = frames;
        output.frameDuration = frameDuration;
        throwIfCancelled(stop);
    }
    output.numChunks = static_cast<int64_t>(output.logProbs.size());

    int64_t argMaxTotal = 0;
    for (int64_t count : diagnostics.argMaxCounts) argMaxTotal += count;
    if (argMaxTotal > 0) {
        const auto T = static_cast<double>(argMaxTotal);
        // Speech here means frames whose argmax is not the empty class 0. The average non-speech
        // probability divides class 0's summed probability by the same frame total.
        const int64_t speech = argMaxTotal - diagnostics.argMaxCounts[0];
        logger_.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                      " totalFrames=" + std::to_string(argMaxTotal) +
                      " speechRatio=" + printfNumber("%.3f", static_cast<double>(speech) / T) +
                      " avgNonSpeechProb=" + printfNumber("%.3f", diagnostics.classSums[0] / T));
    }
    // Frames across all chunks, counting every chunk at the last batch's frame count.
    const int64_t maskFrames = output.numFrames * output.numChunks;
    if (maskFrames > 0)
        logger_.debug(
            "Segmentation mask speech frames = " + std::to_string(diagnostics.speechFrames) + " / " +
            std::to_string(maskFrames) + " (ratio=" +
            printfNumber("%.3f", static_cast<double>(diagnostics.speechFrames) / static_cast<double>(maskFrames)) +
            ", speechSeconds\u2248" +
            printfNumber("%.1f", output.frameDuration * static_cast<double>(diagnostics.speechFrames)) + "s)");
    if (diagnostics.activeFrames > 0) {
        const auto A = static_cast<double>(diagnostics.activeFrames);
        logger_.debug("Winning speaker probability stats: count=" + std::to_string(diagnostics.activeFrames) +
                      ", avg=" + printfNumber("%.3f", diagnostics.winningSum / A) +
                      ", min=" + printfNumber("%.3f", diagnostics.winningMinimum) +
                      ", max=" + printfNumber("%.3f", diagnostics.winningMaximum));
        std::string buckets;
        for (size_t k = 0; k < 9; ++k)
            buckets += (k == 0 ? "" : ", ") + std::string("\u2265") + printfNumber("%.3f", kWinningThresholds[k]) +
                       ":" + std::to_string(diagnostics.histogram[k]);
        logger_.debug("Winning probability distribution " + buckets);
        logger_.debug("Empty-class probability on speech frames: avg=" +
                      printfNumber("%.3f", diagnostics.emptyClassSum / A));
    }
    // The timing line goes both to the debug log and to the profiling log.
    if (windowsSent > 0) {
        const double prepare = milliseconds(preparation);
        const double predict = milliseconds(prediction);
        const auto N = static_cast<double>(windowsSent);
        const std::string timings = "Segmentation timings: windows=" + std::to_string(windowsSent) +
                                    " prepareTotal=" + printfNumber("%.2f", prepare) +
                                    "ms (perWindow=" + printfNumber("%.4f", prepare / N) +
                                    "ms) predictionTotal=" + printfNumber("%.2f", predict) +
                                    "ms (perWindow=" + printfNumber("%.4f", predict / N) + "ms)";
        logger_.debug(timings);
        writeProfilingLine(timings, offlineSegmentationLogger());
    }
    return output;
}

}  // namespace vokaline
