/*
 * Maps each streaming model variant to its string id, display name, engine family and model repo
 * through one ordered table. It also maps each variant to its family-specific chunk geometry.
 * createManager picks the recognizer class from the family and builds it with that geometry and
 * the given Core ML configuration.
 */
#include "Vokaline/ASR/Parakeet/Streaming/StreamingModelVariant.h"

#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "Vokaline/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedAsrManager.h"

namespace vokaline {

namespace {

struct Row {
    StreamingModelVariant variant;
    const char* rawValue;
    const char* displayName;
    EngineFamily family;
    Repo repo;
};

// The catalogue, in its order.
constexpr Row rows[] = {
    {StreamingModelVariant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)",
     EngineFamily::parakeetEou, Repo::parakeetEou160},
    {StreamingModelVariant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)",
     EngineFamily::parakeetEou, Repo::parakeetEou320},
    {StreamingModelVariant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)",
     EngineFamily::parakeetEou, Repo::parakeetEou1280},
    {StreamingModelVariant::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", EngineFamily::nemotron,
     Repo::nemotronStreaming2240},
    {StreamingModelVariant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", EngineFamily::nemotron,
     Repo::nemotronStreaming1120},
    {StreamingModelVariant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", EngineFamily::nemotron,
     Repo::nemotronStreaming560},
    {StreamingModelVariant::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     EngineFamily::parakeetUnified, Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     EngineFamily::parakeetUnified, Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
     EngineFamily::parakeetUnified, Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
     EngineFamily::parakeetUnified, Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s",
     "Parakeet Unified 0.6B (offline 15s batch)", EngineFamily::parakeetUnified, Repo::parakeetUnified},
};

const Row& rowOf(StreamingModelVariant variant) { return rows[static_cast<size_t>(variant)]; }

// Must equal the offline row's raw value; createManager uses it to pick the offline engine.
constexpr const char* offlineRawValue = "parakeet-unified-offline-15s";

}  // namespace

std::string rawValue(StreamingModelVariant variant) { return rowOf(variant).rawValue; }

// Linear, case-sensitive exact match; an unknown string gives nullopt.
std::optional<StreamingModelVariant> streamingModelVariant(std::string_view rawValue) {
    for (const Row& row : rows)
        if (rawValue == row.rawValue) return row.variant;
    return std::nullopt;
}

// An enum value outside the three cases yields an empty string.
std::string rawValue(EngineFamily family) {
    switch (family) {
        case EngineFamily::parakeetEou: return "parakeet-eou";
        case EngineFamily::nemotron: return "nemotron";
        case EngineFamily::parakeetUnified: return "parakeet-unified";
    }
    return {};
}

// Reverse lookup by comparing against each family's raw value; it fails for any other string.
std::optional<EngineFamily> engineFamily(std::string_view rawValue) {
    for (const EngineFamily family : allEngineFamilies)
        if (rawValue == vokaline::rawValue(family)) return family;
    return std::nullopt;
}

std::string displayName(StreamingModelVariant variant) { return rowOf(variant).displayName; }
EngineFamily engineFamily(StreamingModelVariant variant) { return rowOf(variant).family; }
Repo repoFor(StreamingModelVariant variant) { return rowOf(variant).repo; }

// Only the three EOU variants have a size; every other variant gives nullopt.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) {
    switch (variant) {
        case StreamingModelVariant::parakeetEou160ms: return StreamingChunkSize::ms160;
        case StreamingModelVariant::parakeetEou320ms: return StreamingChunkSize::ms320;
        case StreamingModelVariant::parakeetEou1280ms: return StreamingChunkSize::ms1280;
        default: return std::nullopt;
    }
}

std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
    switch (variant) {
        case StreamingModelVariant::nemotron2240ms: return NemotronChunkSize::ms2240;
        case StreamingModelVariant::nemotron1120ms: return NemotronChunkSize::ms1120;
        case StreamingModelVariant::nemotron560ms: return NemotronChunkSize::ms560;
        default: return std::nullopt;
    }
}

// The offline batch variant falls to the default case and has no config.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
    switch (variant) {
        case StreamingModelVariant::parakeetUnified2080ms: return UnifiedConfig::latency2080ms();
        case StreamingModelVariant::parakeetUnified1120ms: return UnifiedConfig::latency1120ms();
        case StreamingModelVariant::parakeetUnified320ms: return UnifiedConfig::latency320ms();
        case StreamingModelVariant::parakeetUnified640ms: return UnifiedConfig::latency640ms();
        default: return std::nullopt;
    }
}

// A missing configuration becomes a default-constructed one. The EOU branch dereferences
// eouChunkSize, which every EOU-family row supplies. Nemotron receives its optional size as is.
// Unified variants choose between the offline manager and the streaming manager by raw value, both
// with an int8 encoder.
std::shared_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const std::optional<coreml::MLModelConfiguration>& configuration) {
    const coreml::MLModelConfiguration given = configuration.value_or(coreml::MLModelConfiguration{});
    switch (engineFamily(variant)) {
        case EngineFamily::parakeetEou:
            return std::make_shared<StreamingEouAsrManager>(given, *eouChunkSize(variant), 1280, false);
        case EngineFamily::nemotron:
            return std::make_shared<StreamingNemotronAsrManager>(given, nemotronChunkSize(variant));
        case EngineFamily::parakeetUnified: break;
    }
    // The 2080 ms geometry stands in where a variant has none: the offline batch.
    const UnifiedConfig config = unifiedConfig(variant).value_or(UnifiedConfig::latency2080ms());
    if (rawValue(variant) == offlineRawValue)
        return std::make_shared<UnifiedAsrManager>(given, config, UnifiedEncoderPrecision::int8);
    return std::make_shared<StreamingUnifiedAsrManager>(given, config, UnifiedEncoderPrecision::int8);
}

}  // namespace vokaline
