/*
 * Computes the mel frames of a whole recording once through SortformerMelStream. It then hands
 * them out in order, each chunk a copied slice of core frames plus its context.
 */
#include "Vokaline/Diarizer/Sortformer/SortformerFeatureLoader.h"

#include "Platform/HugePages.h"
#include "Vokaline/Diarizer/Sortformer/SortformerMelStream.h"

#include <algorithm>

namespace vokaline {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(static_cast<int>(int64_t{config.chunkLeftContext} * config.subsamplingFactor)),
      rc(static_cast<int>(int64_t{config.chunkRightContext} * config.subsamplingFactor)),
      chunkLen(static_cast<int>(config.coreFrames())),
      melFeatures(config.melFeatures) {
    // The front end's center-mode frames of the whole recording, computed a
    // block at a time straight into one array.
    if (audio.empty()) {
        // An empty recording stores one zero frame but leaves featLength at 0. As a result
        // numChunks is 0 and the first next() returns nothing.
        featSeq.assign(static_cast<size_t>(melFeatures), 0.0f);
        featSeqLength = 1;
    } else {
        SortformerMelStream stream(config);
        // Reserves the finished frame count first, so the huge-page hint covers the buffer that
        // append and finish then fill.
        featSeq.reserve(
            static_cast<size_t>(stream.finishedFrameCount(static_cast<int64_t>(audio.size())) * melFeatures));
        platform::preferHugePages(featSeq.data(), featSeq.capacity() * sizeof(float));
        stream.append(audio, featSeq);
        stream.finish(featSeq);
        featLength = static_cast<int>(featSeq.size() / static_cast<size_t>(melFeatures));
        featSeqLength = featLength;
    }
    // Only chunks whose right context fits are counted. For example, featLength 130, rc 10 and
    // chunkLen 48 give (130 − 10) ÷ 48 = 2.
    numChunks = std::max(0, (featLength - rc) / chunkLen);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    const int end = std::min(featLength, startFeat + chunkLen);
    endFeat = end;
    if (startFeat >= end) return std::nullopt;
    // A final chunk whose right context would pass the end is dropped, not shortened.
    if (end + rc > featLength) return std::nullopt;
    const int leftOffset = std::min(startFeat, lc);
    const int first = startFeat - leftOffset;
    Chunk chunk;
    const size_t width = static_cast<size_t>(melFeatures);
    chunk.chunkFeatures.assign(featSeq.begin() + static_cast<std::ptrdiff_t>(first * width),
                               featSeq.begin() + static_cast<std::ptrdiff_t>((end + rc) * width));
    // This equals the copied frame count, end + rc − first, since the stored frames reach at least
    // that far.
    chunk.chunkLength = std::max(0, std::min(end + rc - first, featSeqLength - startFeat + leftOffset));
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = rc;
    startFeat = end;
    return chunk;
}

}  // namespace vokaline
