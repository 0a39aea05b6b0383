// Load-time services of the multilingual recognizer: per-model compute units
// from the environment and reusable output buffers.
#include "Platform/UnicodeText.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <cstdlib>
#include <map>
#include <new>

namespace vokaline {

using Manager = StreamingNemotronMultilingualAsrManager;
using coreml::MLComputeUnits;

// The variable is uppercased before lookup, so "cpu_and_ne" matches "CPU_AND_NE". An unset
// variable or an unknown value returns `base` unchanged. A match instead returns a
// default-constructed configuration with only computeUnits set, so nothing else from `base`
// carries over.
coreml::MLModelConfiguration Manager::computeUnitOverride(const std::string& name,
                                                          const coreml::MLModelConfiguration& base,
                                                          const AppLogger& logger) {
    const char* raw = std::getenv(name.c_str());
    if (!raw) return base;
    const std::string value = platform::uppercasedLocaleIndependent(raw);
    static const std::map<std::string, MLComputeUnits> units = {
        {"CPU", MLComputeUnits::cpuOnly},
        {"CPU_ONLY", MLComputeUnits::cpuOnly},
        {"CPU_AND_GPU", MLComputeUnits::cpuAndGPU},
        {"ALL", MLComputeUnits::all},
        {"CPU_AND_NE", MLComputeUnits::cpuAndNeuralEngine},
    };
    const auto match = units.find(value);
    if (match == units.end()) {
        logger.warning("Unknown value for " + name + ": " + value + "; ignoring");
        return base;
    }
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = match->second;
    logger.info(name + "=" + value + " \u2192 MLComputeUnits." + std::to_string(static_cast<int32_t>(match->second)));
    return configuration;
}

// These outputs are held between predictions and fed back as the next step's inputs (hState_,
// cacheChannel_ and the like). makePredictionOptions therefore gives them no reused backing buffer
// that the following prediction would overwrite.
const std::set<std::string>& Manager::loopbackOutputNames() {
    static const std::set<std::string> names = {"h_out",          "c_out",         "cache_channel_out",
                                                "cache_time_out", "cache_len_out", "mel_cache_out"};
    return names;
}

// Only outputs that are multi-arrays with a fully fixed shape get a backing buffer, since any
// dimension of zero or below is treated as flexible and skipped. Because the same buffers are
// reused, an output read from them stays valid only until that model's next prediction. If no
// output qualifies, the result is nullopt and callers use default options.
std::optional<coreml::MLPredictionOptions> Manager::makePredictionOptions(const coreml::MLModel* model) {
    if (!model) return std::nullopt;
    coreml::MLPredictionOptions options;
    for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
        if (loopbackOutputNames().contains(name)) continue;
        if (description.type != coreml::MLFeatureType::MultiArray || !description.multiArrayConstraint) continue;
        const auto& constraint = *description.multiArrayConstraint;
        bool fixed = true;
        for (const int64_t dimension : constraint.shape) fixed = fixed && dimension > 0;
        if (!fixed) continue;
        try {
            options.outputBackings[name] =
                std::make_shared<coreml::MLMultiArray>(constraint.shape, constraint.dataType);
        } catch (const std::bad_alloc&) {
            // An output whose buffer cannot be had is returned fresh by each prediction.
        }
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

}  // namespace vokaline
