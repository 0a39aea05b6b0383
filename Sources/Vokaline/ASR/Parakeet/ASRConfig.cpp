/*
 * Builds recognizer settings, plus shared default instances of them and of the TDT settings.
 */
#include "Vokaline/ASR/Parakeet/ASRConfig.h"

#include <algorithm>

namespace vokaline {

// A function-local static built from the default members on the first call and returned by
// reference from then on; ASRConfig::defaultConfig works the same way.
const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig config;
    return config;
}

// Only the concurrency is altered: std::max stores 0 or -3 as 1, while 8 stays 8. The default
// constructor skips this and keeps its member default of 4.
ASRConfig::ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
                     bool streamingEnabled, int streamingThreshold, bool melChunkContext, bool dualDecodeArbitration)
    : sampleRate(sampleRate),
      tdtConfig(std::move(tdtConfig)),
      encoderHiddenSize(encoderHiddenSize),
      parallelChunkConcurrency(std::max(parallelChunkConcurrency, 1)),
      streamingEnabled(streamingEnabled),
      streamingThreshold(streamingThreshold),
      melChunkContext(melChunkContext),
      dualDecodeArbitration(dualDecodeArbitration) {}

const ASRConfig& ASRConfig::defaultConfig() {
    static const ASRConfig config;
    return config;
}

}  // namespace vokaline
