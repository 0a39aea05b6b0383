/*
 * Checks how TtsComputeUnitPreset values are read from command-line spellings and from raw values,
 * and that each preset round-trips through both. It also checks which presets have a uniform
 * compute-unit setting.
 */
#include "Vokaline/Shared/TtsComputeUnitPreset.h"

#include <gtest/gtest.h>

using namespace vokaline;
namespace preset = vokaline::tts_compute_unit_preset;

TEST(TtsComputeUnitPreset, ParsesSpellingsAndRawValues) {
    // Command-line spellings ignore case and accept aliases, but refuse spaces, underscores and a
    // trailing hyphen.
    const std::vector<std::pair<std::string, std::optional<TtsComputeUnitPreset>>> spellings = {
        {"ANE", TtsComputeUnitPreset::allAne},
        {"NEURAL-ENGINE", TtsComputeUnitPreset::allAne},
        {"M5", TtsComputeUnitPreset::aneTailGpu},
        {"GPU", TtsComputeUnitPreset::cpuAndGpu},
        {"cpuonly", TtsComputeUnitPreset::cpuOnly},
        {"Default", TtsComputeUnitPreset::defaultPreset},
        {" cpu", std::nullopt},
        {"cpu_only", std::nullopt},
        {"", std::nullopt},
        {"cpu-", std::nullopt},
    };
    for (const auto& [text, expected] : spellings) EXPECT_EQ(preset::fromCliValue(text), expected) << text;

    // Raw values must match exactly, case and spelling alike.
    EXPECT_EQ(preset::fromRawValue("allAne"), TtsComputeUnitPreset::allAne);
    EXPECT_EQ(preset::fromRawValue("all-ane"), std::nullopt);
    EXPECT_EQ(preset::fromRawValue("AllAne"), std::nullopt);
    for (TtsComputeUnitPreset each : preset::allCases) {
        EXPECT_EQ(preset::fromCliValue(preset::cliValue(each)), each);
        EXPECT_EQ(preset::fromRawValue(preset::rawValue(each)), each);
        // defaultPreset and aneTailGpu give no uniform units, and every other preset does.
        bool noUniform = each == TtsComputeUnitPreset::defaultPreset || each == TtsComputeUnitPreset::aneTailGpu;
        EXPECT_EQ(!preset::uniformUnits(each).has_value(), noUniform);
    }
    EXPECT_EQ(preset::uniformUnits(TtsComputeUnitPreset::allAne), coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(preset::uniformUnits(TtsComputeUnitPreset::cpuAndGpu), coreml::MLComputeUnits::cpuAndGPU);
}
