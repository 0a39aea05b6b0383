#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// Compute-unit presets of the speech-synthesis models, as given on a command line.
enum class TtsComputeUnitPreset { defaultPreset, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

namespace tts_compute_unit_preset {

inline constexpr std::array<TtsComputeUnitPreset, 5> allCases = {
    TtsComputeUnitPreset::defaultPreset, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

// The case name: "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string rawValue(TtsComputeUnitPreset preset);
// The canonical spelling: "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string cliValue(TtsComputeUnitPreset preset);
// The preset whose accepted spellings hold the lower-cased text (no trimming).
std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view text);
// The preset whose raw value is exactly the text.
std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view text);
// The one compute-unit setting the preset applies to every model, if any.
std::optional<coreml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

}  // namespace tts_compute_unit_preset
}  // namespace vokaline
