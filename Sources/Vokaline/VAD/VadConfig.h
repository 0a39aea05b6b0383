#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"

namespace vokaline {

// The voice activity detector's settings.
struct VadConfig {
    float defaultThreshold = 0.85f;  // a chunk at or above it counts as voice
    bool debugMode = false;          // carried along; the detector does not consult it
    coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;

    // Threshold 0.85, debug off, CPU and Neural Engine.
    static const VadConfig& defaultConfig() {
        static const VadConfig config;
        return config;
    }

    friend bool operator==(const VadConfig&, const VadConfig&) = default;
};

}  // namespace vokaline
