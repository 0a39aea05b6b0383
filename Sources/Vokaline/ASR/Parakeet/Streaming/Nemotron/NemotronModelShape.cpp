#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronModelShape.h"

#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronMetadata.h"

namespace vokaline {

int64_t NemotronModelShape::chunkSamples() const { return nemotron::saturatingMultiply(chunkMelFrames, 160); }

}  // namespace vokaline
