#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/Shared/TtsComputeUnitPreset.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneStage.h"

namespace vokaline {

// The compute units each Kokoro stage model runs on. A value.
struct KokoroAneComputeUnits {
    coreml::MLComputeUnits albert = coreml::MLComputeUnits::cpuAndNeuralEngine;
    coreml::MLComputeUnits postAlbert = coreml::MLComputeUnits::cpuAndNeuralEngine;
    coreml::MLComputeUnits alignment = coreml::MLComputeUnits::cpuAndNeuralEngine;
    coreml::MLComputeUnits prosody = coreml::MLComputeUnits::cpuAndNeuralEngine;
    coreml::MLComputeUnits noise = coreml::MLComputeUnits::cpuAndGPU;
    coreml::MLComputeUnits vocoder = coreml::MLComputeUnits::cpuAndNeuralEngine;
    coreml::MLComputeUnits tail = coreml::MLComputeUnits::cpuAndGPU;

    // The neural engine for all but the noise and tail stages, which run on the GPU.
    static KokoroAneComputeUnits defaultPreset() { return {}; }
    static KokoroAneComputeUnits aneTailGpu() { return {}; }
    static KokoroAneComputeUnits allAne() { return uniform(coreml::MLComputeUnits::cpuAndNeuralEngine); }
    static KokoroAneComputeUnits cpuAndGpu() { return uniform(coreml::MLComputeUnits::cpuAndGPU); }
    static KokoroAneComputeUnits cpuOnly() { return uniform(coreml::MLComputeUnits::cpuOnly); }
    static KokoroAneComputeUnits uniform(coreml::MLComputeUnits units) {
        return {units, units, units, units, units, units, units};
    }

    // The preset of the same name.
    static KokoroAneComputeUnits from(TtsComputeUnitPreset preset);

    coreml::MLComputeUnits forStage(KokoroAneStage stage) const;

    bool operator==(const KokoroAneComputeUnits&) const = default;
};

}  // namespace vokaline
