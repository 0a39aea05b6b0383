#pragma once

#include "Platform/CoreML/MLModelConfiguration.h"
#include "Vokaline/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.h"
#include "Vokaline/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "Vokaline/Hub/Catalogue/Repo.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

class StreamingAsrManager;

// Every streaming-capable recognizer configuration of the package, in catalogue order.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

inline constexpr std::array<StreamingModelVariant, 11> allStreamingModelVariants = {
    StreamingModelVariant::parakeetEou160ms,         StreamingModelVariant::parakeetEou320ms,
    StreamingModelVariant::parakeetEou1280ms,        StreamingModelVariant::nemotron2240ms,
    StreamingModelVariant::nemotron1120ms,           StreamingModelVariant::nemotron560ms,
    StreamingModelVariant::parakeetUnified2080ms,    StreamingModelVariant::parakeetUnified1120ms,
    StreamingModelVariant::parakeetUnified320ms,     StreamingModelVariant::parakeetUnified640ms,
    StreamingModelVariant::parakeetUnifiedOffline15s};

// The engine family a variant belongs to.
enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

inline constexpr std::array<EngineFamily, 3> allEngineFamilies = {EngineFamily::parakeetEou, EngineFamily::nemotron,
                                                                  EngineFamily::parakeetUnified};

std::string rawValue(StreamingModelVariant variant);  // "parakeet-eou-160ms"
// The variant whose raw value is exactly the text.
std::optional<StreamingModelVariant> streamingModelVariant(std::string_view rawValue);
std::string rawValue(EngineFamily family);  // "parakeet-eou", "nemotron", "parakeet-unified"
std::optional<EngineFamily> engineFamily(std::string_view rawValue);

std::string displayName(StreamingModelVariant variant);  // "Parakeet EOU 120M (160ms)"
EngineFamily engineFamily(StreamingModelVariant variant);
Repo repoFor(StreamingModelVariant variant);
// The chunk parameters of each family, none for the others (and no unified
// configuration for the offline variant).
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// A new engine of the variant, int8 for the unified ones, loading nothing yet
// (the caller calls loadModels()). The engine always gets a configuration:
// the given one, or a fresh default (all compute units).
std::shared_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant, const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt);

}  // namespace vokaline
