/*
 * Checks the table of streaming model variants and the factory that builds an engine for each one.
 * The first test walks eleven rows in catalogue order. For each row it checks the raw name in both
 * directions, the display name, the engine family and the repository, and that only a variant's
 * own family gives chunk parameters. The second test builds engines with createManager, casts them
 * to their concrete types, and checks their settings and the MLModelConfiguration each one holds.
 */
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/StreamingModelVariant.h"
#include "Vokaline/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedAsrManager.h"

#include <gtest/gtest.h>

using namespace vokaline;
using Variant = StreamingModelVariant;

TEST(StreamingModelVariant, TheCatalogueNamesElevenVariantsInItsOrder) {
    // One row per variant, in the order allStreamingModelVariants must list them.
    const struct {
        Variant variant;
        const char* raw;
        const char* name;
        EngineFamily family;
        Repo repo;
    } rows[] = {
        {Variant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", EngineFamily::parakeetEou,
         Repo::parakeetEou160},
        {Variant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", EngineFamily::parakeetEou,
         Repo::parakeetEou320},
        {Variant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", EngineFamily::parakeetEou,
         Repo::parakeetEou1280},
        {Variant::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", EngineFamily::nemotron,
         Repo::nemotronStreaming2240},
        {Variant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", EngineFamily::nemotron,
         Repo::nemotronStreaming1120},
        {Variant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", EngineFamily::nemotron,
         Repo::nemotronStreaming560},
        {Variant::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
         EngineFamily::parakeetUnified, Repo::parakeetUnified},
        {Variant::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
         EngineFamily::parakeetUnified, Repo::parakeetUnified},
        {Variant::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
         EngineFamily::parakeetUnified, Repo::parakeetUnified},
        {Variant::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
         EngineFamily::parakeetUnified, Repo::parakeetUnified},
        {Variant::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s",
         "Parakeet Unified 0.6B (offline 15s batch)", EngineFamily::parakeetUnified, Repo::parakeetUnified},
    };
    // The sizes are compared first, so the index loop below cannot read past either sequence.
    ASSERT_EQ(allStreamingModelVariants.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allStreamingModelVariants[i], row.variant);
        EXPECT_EQ(rawValue(row.variant), row.raw);
        // Parsing the raw string gives back the same variant, which also shows that raw names are
        // unique within the table.
        EXPECT_EQ(streamingModelVariant(row.raw), row.variant);
        EXPECT_EQ(displayName(row.variant), row.name);
        EXPECT_EQ(engineFamily(row.variant), row.family);
        EXPECT_EQ(repoFor(row.variant), row.repo);
        // Chunk parameters belong to their own family only.
        EXPECT_EQ(eouChunkSize(row.variant).has_value(), row.family == EngineFamily::parakeetEou);
        EXPECT_EQ(nemotronChunkSize(row.variant).has_value(), row.family == EngineFamily::nemotron);
        // The offline 15 s variant belongs to the unified family yet has no streaming
        // configuration.
        EXPECT_EQ(unifiedConfig(row.variant).has_value(),
                  row.family == EngineFamily::parakeetUnified && row.variant != Variant::parakeetUnifiedOffline15s);
        if (const auto config = unifiedConfig(row.variant)) {
            // Latency counts the chunk and right-context frames at 80 ms each; 2080 ms, for
            // example, is 26 frames.
            EXPECT_EQ((config->chunkFrames + config->rightFrames) * 80, config->latencyMs());
        }
    }
    EXPECT_EQ(eouChunkSize(Variant::parakeetEou1280ms), StreamingChunkSize::ms1280);
    EXPECT_EQ(nemotronChunkSize(Variant::nemotron560ms), NemotronChunkSize::ms560);
    EXPECT_EQ(unifiedConfig(Variant::parakeetUnified320ms), UnifiedConfig::latency320ms());
    // Parsing is exact: a change of case, a family name without a chunk, an empty string and a
    // trailing space all give nullopt.
    for (const char* text : {"Parakeet-EOU-160ms", "parakeet-eou", "", "parakeet-eou-160ms "})
        EXPECT_EQ(streamingModelVariant(text), std::nullopt) << text;
    // engineFamily also parses family names, with the same case rules, and rawValue turns a family
    // back into its name.
    EXPECT_EQ(engineFamily(std::string_view("parakeet-unified")), EngineFamily::parakeetUnified);
    EXPECT_EQ(engineFamily(std::string_view("nemotron")), EngineFamily::nemotron);
    EXPECT_EQ(engineFamily(std::string_view("Nemotron")), std::nullopt);
    EXPECT_EQ(rawValue(EngineFamily::parakeetEou), "parakeet-eou");
}

TEST(StreamingModelVariant, EnginesAreMadeForTheVariantWithAConfigurationAlways) {
    // dynamic_pointer_cast gives null if the engine is of another class, and the ASSERT stops the
    // test before that null is dereferenced.
    const auto eou = std::dynamic_pointer_cast<StreamingEouAsrManager>(createManager(Variant::parakeetEou320ms));
    ASSERT_NE(eou, nullptr);
    EXPECT_EQ(eou->chunkSize(), StreamingChunkSize::ms320);
    EXPECT_EQ(eou->eouDebounceMs(), 1280);
    EXPECT_FALSE(eou->debugFeatures());
    // The engine's own display name differs from the catalogue name for the same variant, which is
    // checked on the next line.
    EXPECT_EQ(eou->displayName(), "Parakeet EOU 120M (630ms)");
    EXPECT_EQ(displayName(Variant::parakeetEou320ms), "Parakeet EOU 120M (320ms)");

    // Without a configuration every engine gets a fresh default one, not its own fallback.
    const coreml::MLModelConfiguration fresh{};
    const auto nemotron =
        std::dynamic_pointer_cast<StreamingNemotronAsrManager>(createManager(Variant::nemotron2240ms));
    ASSERT_NE(nemotron, nullptr);
    EXPECT_EQ(nemotron->requestedChunkSize(), NemotronChunkSize::ms2240);
    EXPECT_EQ(nemotron->mlConfiguration(), fresh);

    const auto offline =
        std::dynamic_pointer_cast<UnifiedAsrManager>(createManager(Variant::parakeetUnifiedOffline15s));
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->config(), UnifiedConfig::latency2080ms());
    EXPECT_EQ(offline->encoderPrecision(), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(offline->mlConfiguration(), fresh);

    // Only computeUnits differs from the default, so the equality below shows that the given
    // configuration is passed through.
    coreml::MLModelConfiguration given;
    given.computeUnits = coreml::MLComputeUnits::cpuOnly;
    const auto unified =
        std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(createManager(Variant::parakeetUnified640ms, given));
    ASSERT_NE(unified, nullptr);
    EXPECT_EQ(unified->config(), UnifiedConfig::latency640ms());
    // The 640 ms configuration's context suffix is 70_7_1, which also names its encoder bundle.
    EXPECT_EQ(unified->config().contextSuffix(), "70_7_1");
    EXPECT_EQ(unified->encoderPrecision(), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(unified->mlConfiguration(), given);
    // A second unified engine made without a configuration gets the fresh default, not the one
    // passed to the engine before it.
    EXPECT_EQ(std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(createManager(Variant::parakeetUnified1120ms))
                  ->mlConfiguration(),
              fresh);
}
