#pragma once

#include "Vokaline/ASR/Parakeet/TdtConfig.h"

namespace vokaline {

// The recognizer's settings.
struct ASRConfig {
    int sampleRate = 16000;
    TdtConfig tdtConfig;
    int encoderHiddenSize = 1024;      // replaced by the installed model version's width when it differs
    int parallelChunkConcurrency = 4;  // chunks of long audio decoded at once; never below 1
    bool streamingEnabled = true;      // long files are read through a disk-backed sample source
    int streamingThreshold = 480000;   // samples above which that path is taken
    bool melChunkContext = true;       // chunks carry one frame of audio before them
    bool dualDecodeArbitration = false;

    ASRConfig() = default;
    // Memberwise; a concurrency below 1 is stored as 1.
    ASRConfig(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
              bool streamingEnabled, int streamingThreshold, bool melChunkContext, bool dualDecodeArbitration);

    static const ASRConfig& defaultConfig();

    friend bool operator==(const ASRConfig&, const ASRConfig&) = default;
};

}  // namespace vokaline
