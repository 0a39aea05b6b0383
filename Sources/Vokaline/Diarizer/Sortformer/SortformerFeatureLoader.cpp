#include "Vokaline/Diarizer/Sortformer/SortformerFeatureLoader.h"

#include "Vokaline/Shared/AudioMelSpectrogram.h"

#include <algorithm>

namespace vokaline {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc(static_cast<int>(int64_t{config.chunkLeftContext} * config.subsamplingFactor)),
      rc(static_cast<int>(int64_t{config.chunkRightContext} * config.subsamplingFactor)),
      chunkLen(static_cast<int>(config.coreFrames())),
      melFeatures(config.melFeatures) {
    AudioMelSpectrogram frontEnd;  // its defaults are the Sortformer front end
    AudioMelSpectrogram::FlatResult features =
        frontEnd.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    featSeq = std::move(features.mel);
    featLength = features.melLength;
    featSeqLength = features.numFrames;
    numChunks = std::max(0, (featLength - rc) / chunkLen);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    const int end = std::min(featLength, startFeat + chunkLen);
    endFeat = end;
    if (startFeat >= end) return std::nullopt;
    if (end + rc > featLength) return std::nullopt;
    const int leftOffset = std::min(startFeat, lc);
    const int first = startFeat - leftOffset;
    Chunk chunk;
    const size_t width = static_cast<size_t>(melFeatures);
    chunk.chunkFeatures.assign(featSeq.begin() + static_cast<std::ptrdiff_t>(first * width),
                               featSeq.begin() + static_cast<std::ptrdiff_t>((end + rc) * width));
    chunk.chunkLength = std::max(0, std::min(end + rc - first, featSeqLength - startFeat + leftOffset));
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = rc;
    startFeat = end;
    return chunk;
}

}  // namespace vokaline
