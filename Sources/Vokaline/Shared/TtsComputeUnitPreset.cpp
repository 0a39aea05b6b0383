/*
 * Maps each compute-unit preset to its names and device setting through one table indexed by the
 * enum's value, so every lookup reads the same row. The rows must stay in the enum's declaration
 * order, and rows.at throws std::out_of_range for a value outside the five cases.
 */
#include "Vokaline/Shared/TtsComputeUnitPreset.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vokaline::tts_compute_unit_preset {

namespace {

struct Row {
    const char* rawValue;
    const char* cliValue;
    std::vector<const char*> accepted;
    std::optional<coreml::MLComputeUnits> uniformUnits;
};

const Row& row(TtsComputeUnitPreset preset) {
    // A function-local static is initialised once, on first use, even when several threads call at
    // the same time.
    static const std::array<Row, 5> rows = {{
        {"default", "default", {"default"}, std::nullopt},
        {"allAne", "all-ane", {"all-ane", "ane", "neural-engine"}, coreml::MLComputeUnits::cpuAndNeuralEngine},
        {"cpuAndGpu", "cpu-and-gpu", {"cpu-and-gpu", "cpuandgpu", "gpu"}, coreml::MLComputeUnits::cpuAndGPU},
        {"cpuOnly", "cpu-only", {"cpu-only", "cpu", "cpuonly"}, coreml::MLComputeUnits::cpuOnly},
        {"aneTailGpu", "ane-tail-gpu", {"ane-tail-gpu", "anetailgpu", "m5"}, std::nullopt},
    }};
    // Indexing by the enum's underlying value ties row i to the i-th enumerator.
    return rows.at(static_cast<size_t>(preset));
}

}  // namespace

std::string rawValue(TtsComputeUnitPreset preset) { return row(preset).rawValue; }

std::string cliValue(TtsComputeUnitPreset preset) { return row(preset).cliValue; }

std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view text) {
    // Lower-casing goes byte by byte with std::tolower, so "CPU" matches "cpu" while surrounding
    // spaces still make the lookup fail.
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (TtsComputeUnitPreset preset : allCases) {
        for (const char* spelling : row(preset).accepted) {
            // No spelling appears in two rows, so the order of allCases does not change which
            // preset is returned.
            if (lowered == spelling) return preset;
        }
    }
    return std::nullopt;
}

std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view text) {
    for (TtsComputeUnitPreset preset : allCases) {
        // Raw values are compared case-sensitively, unlike the command-line spellings.
        if (text == row(preset).rawValue) return preset;
    }
    return std::nullopt;
}

// The default and aneTailGpu rows have no single setting, so they give none.
std::optional<coreml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) { return row(preset).uniformUnits; }

}  // namespace vokaline::tts_compute_unit_preset
