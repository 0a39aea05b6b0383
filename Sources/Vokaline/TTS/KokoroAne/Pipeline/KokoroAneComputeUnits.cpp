/*
 * Turns a TtsComputeUnitPreset into per-stage compute units and reads one stage's setting back.
 * defaultPreset and aneTailGpu build the same value, so those two presets pick identical units.
 */
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.h"

namespace vokaline {

// The return after the switch covers a preset value outside the named cases.
KokoroAneComputeUnits KokoroAneComputeUnits::from(TtsComputeUnitPreset preset) {
    switch (preset) {
        case TtsComputeUnitPreset::defaultPreset: return defaultPreset();
        case TtsComputeUnitPreset::allAne: return allAne();
        case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu();
        case TtsComputeUnitPreset::cpuOnly: return cpuOnly();
        case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu();
    }
    return defaultPreset();
}

// Each stage reads its own field; the trailing return covers a stage value outside the seven
// cases.
coreml::MLComputeUnits KokoroAneComputeUnits::forStage(KokoroAneStage stage) const {
    switch (stage) {
        case KokoroAneStage::albert: return albert;
        case KokoroAneStage::postAlbert: return postAlbert;
        case KokoroAneStage::alignment: return alignment;
        case KokoroAneStage::prosody: return prosody;
        case KokoroAneStage::noise: return noise;
        case KokoroAneStage::vocoder: return vocoder;
        case KokoroAneStage::tail: return tail;
    }
    return albert;
}

}  // namespace vokaline
