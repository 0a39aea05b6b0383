/*
 * Decodes a recording in fixed-size chunks under one of three chunk-start plans, picking the plan
 * from a short probe. A and B come from silence-aligned starts, and B's entries can ask for a
 * warm-up prefix; C uses regular stride starts. After A's first chunk, the next starts (at most
 * three) are decoded under every plan, and arbitrateDualDecode compares the results. The chosen
 * plan's remaining starts are then decoded on one decoder, and assemble joins all kept chunks.
 */
#include "Platform/Audio/AudioFormat.h"
#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/ChunkProcessor.h"
#include "Vokaline/Shared/Cancellation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vokaline {

namespace {

constexpr int64_t dualDecodeFrame = ASRConstants::samplesPerEncoderFrame;
constexpr int64_t dualChunkSamples = 239360;
// Longest warm-up prefix in samples; a plan B start nearer the beginning of the audio reads only
// what lies before it.
constexpr int64_t warmupCap = 8960;

// Token lists of one plan's probe chunks, with the token count and confidence sum that mean()
// averages.
struct PlanRecord {
    std::vector<std::vector<DecodedToken>> probes;
    int64_t count = 0;
    float confidenceSum = 0;

    void add(std::vector<DecodedToken> chunk) {
        for (const DecodedToken& token : chunk) confidenceSum += token.confidence;
        count += static_cast<int64_t>(chunk.size());
        probes.push_back(std::move(chunk));
    }
    float mean() const {
        return count > 0 ? confidenceSum / static_cast<float>(count) : -std::numeric_limits<float>::infinity();
    }
};

}  // namespace

// Example: A has 100 tokens at 0.90, B has 85 at 0.92, and C fails its test. B/A is 0.85, which is
// not under 0.6, and 0.85 ≤ 0.9 with 0.92 > 0.901 gives 'B'. With B at 50 tokens, 0.5 < 0.6 keeps
// 'A'.
char arbitrateDualDecode(const DualDecodeProbe& p) {
    const bool hasA = p.countA > 0;
    if (hasA && p.ratioCA >= 1.15f && p.agreement >= 0.75f && p.meanC <= p.meanA + 0.03f && p.meanC >= p.meanA - 0.03f)
        return 'C';
    if (hasA && p.ratioBA < 0.6f) return 'A';
    if (p.ratioBA <= 0.9f && p.meanB > p.meanA + 0.001f) return 'B';
    return 'A';
}

std::string dualDecodeProbeLine(const DualDecodeProbe& p, char choice) {
    return "[dual-decode probe] A=(n=" + std::to_string(p.countA) + ", conf=" + platform::doubleText(p.meanA) +
           ") B=(n=" + std::to_string(p.countB) + ", conf=" + platform::doubleText(p.meanB) +
           ") C=(n=" + std::to_string(p.countC) + ", conf=" + platform::doubleText(p.meanC) +
           ") B/A=" + platform::doubleText(p.ratioBA) + " C/A=" + platform::doubleText(p.ratioCA) +
           " C-agree=" + platform::doubleText(p.agreement) + " -> " + std::string(1, choice);
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(
    const std::shared_ptr<AsrManager>& recognizer, const std::vector<std::shared_ptr<AsrManager>>& workers,
    int decoderLayers, int64_t maxModelSamples, std::chrono::steady_clock::time_point startTime,
    const ProgressHandler& progressHandler, std::optional<Language> language, std::stop_token stop) const {
    const AppLogger logger("ChunkProcessor");
    const int64_t overlap = overlapSamples(dualChunkSamples);
    // The chunk less its overlap, at least one encoder frame, rounded down to whole frames so
    // every start falls on a frame boundary.
    const int64_t stride = std::max(dualChunkSamples - overlap, dualDecodeFrame) / dualDecodeFrame * dualDecodeFrame;
    const auto planA = silenceAlignedChunkStarts(dualChunkSamples, stride, false);
    const auto planB = silenceAlignedChunkStarts(dualChunkSamples, stride, true);
    const auto planC = regularChunkStarts(stride);
    AsrManager& decoder = workers.empty() ? *recognizer : *workers.front();
    std::vector<std::optional<std::vector<DecodedToken>>> kept;

    // The kept span shrinks by the warm-up so the audio read stays at dualChunkSamples; a start at
    // or past the end of the audio gives no tokens.
    const auto decodeOne = [&](int64_t start, int64_t warmup) {
        const int64_t span = std::max(dualChunkSamples - warmup, dualDecodeFrame);
        const int64_t end = std::min(start + span, totalSamples_);
        if (start >= end) return std::vector<DecodedToken>{};
        ChunkRequest request{read(start - warmup, end),    0, start, start - warmup, warmup > 0,
                             start + span >= totalSamples_};
        return decodeChunk(decoder, std::move(request), decoderLayers, maxModelSamples, language, stop);
    };
    const auto report = [&](double fraction) {
        if (progressHandler) progressHandler(std::min(fraction, 1.0));
    };

    if (!planA.empty()) {
        const double starts = static_cast<double>(planA.size());
        kept.push_back(decodeOne(planA[0].start, 0));
        report(1.0 / starts);
        // Probes are A's starts 1 to 3, or fewer when A is shorter; a single start gives no probe
        // at all.
        const size_t probeEnd = planA.size() > 3 ? 3 : planA.size() - 1;
        PlanRecord a, b, c;
        for (size_t i = 1; i <= probeEnd; ++i) {
            throwIfCancelled(stop);
            std::vector<DecodedToken> ai = decodeOne(planA[i].start, 0);
            a.add(ai);
            // A's tokens are reused when B has no start at this index or would read the same
            // audio: the same start without warm-up, or both at sample 0, where the warm-up is
            // empty.
            if (i >= planB.size() || (!planB[i].useWarmupPrefix && planB[i].start == planA[i].start) ||
                (planB[i].useWarmupPrefix && planB[i].start == 0 && planA[i].start == 0))
                b.add(ai);
            else
                b.add(decodeOne(planB[i].start, planB[i].useWarmupPrefix ? std::min(planB[i].start, warmupCap) : 0));
            if (i >= planC.size() || planC[i].start == planA[i].start)
                c.add(ai);
            else
                c.add(decodeOne(planC[i].start, 0));
        }

        DualDecodeProbe probe{a.count, b.count, c.count, a.mean(), b.mean(), c.mean()};
        if (a.count > 0) {
            // Half the overlap in encoder frames. For example, a 2 s overlap at 0.08 s per frame
            // is 25 frames, so tokens with equal ids match within 12 frames.
            const auto tolerance = static_cast<int64_t>(overlapSeconds_ / ASRConstants::secondsPerEncoderFrame) / 2;
            int64_t matched = 0;
            for (size_t p = 0; p < a.probes.size(); ++p)
                for (const DecodedToken& token : a.probes[p])
                    matched += std::any_of(c.probes[p].begin(), c.probes[p].end(), [&](const DecodedToken& other) {
                        return other.token == token.token &&
                               std::llabs(int64_t{other.timestamp} - token.timestamp) <= tolerance;
                    });
            probe.ratioBA = static_cast<float>(b.count) / static_cast<float>(a.count);
            probe.ratioCA = static_cast<float>(c.count) / static_cast<float>(a.count);
            probe.agreement = static_cast<float>(matched) / static_cast<float>(a.count);
        }
        const char choice = arbitrateDualDecode(probe);
        logger.debug(dualDecodeProbeLine(probe, choice));

        const auto& chosen = choice == 'B' ? planB : choice == 'C' ? planC : planA;
        const PlanRecord& record = choice == 'B' ? b : choice == 'C' ? c : a;
        // Probe chunks are reused and follow the first chunk, which is A's whatever the choice.
        for (const auto& chunk : record.probes) kept.push_back(chunk);
        if (planA.size() > 1) report(static_cast<double>(probeEnd + 1) / starts);
        // Progress stays a fraction of A's start count; for a chosen plan longer than A, report
        // clamps it to 1.
        for (size_t i = probeEnd + 1; i < chosen.size(); ++i) {
            throwIfCancelled(stop);
            // Only plan B chunks read a warm-up, of min(start, 8960) samples: a start at 5000
            // reads 5000, and one at 100000 reads 8960.
            const int64_t warmup =
                choice == 'B' && chosen[i].useWarmupPrefix ? std::min(chosen[i].start, warmupCap) : 0;
            kept.push_back(decodeOne(chosen[i].start, warmup));
            report(static_cast<double>(i + 1) / starts);
        }
    }
    return assemble(*recognizer, kept, startTime);
}

}  // namespace vokaline
