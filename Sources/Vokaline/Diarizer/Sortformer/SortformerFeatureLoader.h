#pragma once

#include "Vokaline/Diarizer/Sortformer/SortformerConfig.h"

#include <optional>
#include <span>
#include <vector>

namespace vokaline {

// Cuts a whole recording's mel features into model chunks: the first chunk
// has no left context, later ones lc frames of it, and every chunk rc frames
// of right context lying wholly inside the recording. Lengths count mel frames.
class SortformerFeatureLoader {
public:
    struct Chunk {
        std::vector<float> chunkFeatures;  // frame-major, melFeatures values per frame
        int chunkLength = 0;
        int leftOffset = 0;
        int rightOffset = 0;
    };

    // Computes the features of mono 16 kHz samples once, with the Sortformer
    // front end.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

    // The next chunk, or none once the recording is used up.
    std::optional<Chunk> next();

    int numChunks = 0;
    int lc = 0;
    int rc = 0;
    int chunkLen = 0;
    int melFeatures = 0;
    std::vector<float> featSeq;
    int featLength = 0;     // valid frames
    int featSeqLength = 0;  // stored frames
    int startFeat = 0;
    int endFeat = 0;
};

}  // namespace vokaline
