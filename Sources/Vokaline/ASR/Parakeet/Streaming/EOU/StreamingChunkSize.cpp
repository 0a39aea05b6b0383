/*
 * Fixed figures for each streaming chunk size, the per-frame duration derived from them, and the
 * model repository for each size.
 */
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.h"

#include <cmath>

namespace vokaline {

const StreamingChunkFigures& figures(StreamingChunkSize size) {
    static constexpr StreamingChunkFigures ms160{2560, 1280, 160, 17, 2, 16, "160ms"};
    static constexpr StreamingChunkFigures ms320{10080, 5120, 630, 64, 4, 9, "320ms"};
    static constexpr StreamingChunkFigures ms1280{20480, 20480, 1280, 129, 16, 16, "1280ms"};
    switch (size) {
        case StreamingChunkSize::ms160: return ms160;
        case StreamingChunkSize::ms320: return ms320;
        case StreamingChunkSize::ms1280: return ms1280;
    }
    // A value outside the enum falls back to the 160 ms figures.
    return ms160;
}

int64_t frameDurationMs(StreamingChunkSize size) {
    const auto& f = figures(size);
    // The shift samples, at 16000 samples a second, are spread over validOutputLen frames and
    // rounded to the nearest millisecond.
    return std::llround(static_cast<double>(f.shiftSamples) * 1000.0 / static_cast<double>(f.validOutputLen * 16000));
}

Repo repoFor(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return Repo::parakeetEou160;
        case StreamingChunkSize::ms320: return Repo::parakeetEou320;
        case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
    // As with the figures, an unknown size maps to the 160 ms repository.
    return Repo::parakeetEou160;
}

}  // namespace vokaline
