/*
 * Works out from the Mimi decoder's feature descriptions alone which output carries the audio and
 * which output feeds back into each state input. The audio output is the first declared output of
 * shape [1, 1, 1920]. Every other multi-array input except "latent" becomes a state input with its
 * shape. An output with the same name as a state input pairs with it directly; the remaining
 * outputs are grouped by shape, sorted by trailing number and handed out in canonicalStateOrder.
 * That order therefore decides which of several same-shaped outputs each input receives.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

namespace vokaline {

namespace {

using Shape = std::vector<std::int64_t>;

const Shape audioShape = {1, 1, 1920};

// The decoder's state inputs in its layer order.
constexpr std::array<std::string_view, 24> canonicalStateOrder = {
    "upsample_partial", "attn0_cache",      "attn0_offset",    "attn1_cache",     "attn1_offset",
    "conv0_prev",       "conv0_first",      "convtr0_partial", "res0_conv0_prev", "res0_conv0_first",
    "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial", "res1_conv0_prev", "res1_conv0_first",
    "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial", "res2_conv0_prev", "res2_conv0_first",
    "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev", "conv_final_first"};

std::optional<Shape> shapeOf(const coreml::MLFeatureDescription& description) {
    if (!description.multiArrayConstraint) return std::nullopt;
    return description.multiArrayConstraint->shape;
}

}  // namespace

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(const std::string& name,
                                                                                         const Shape& shape) {
    return DiscoveryError(Kind::unmatchedStateInput, "PocketTTS Mimi decoder: no output of shape " +
                                                         coreml::describeShape(shape) + " for state input '" + name +
                                                         "'");
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
    return DiscoveryError(Kind::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const coreml::MLModel& model) {
    const coreml::MLModelDescription& description = model.modelDescription();
    PocketTtsMimiKeys keys;

    // The first in the graph's declared order.
    const auto audio =
        std::find_if(description.outputNames.begin(), description.outputNames.end(), [&](const auto& name) {
            const auto found = description.outputDescriptionsByName.find(name);
            return found != description.outputDescriptionsByName.end() && shapeOf(found->second) == audioShape;
        });
    if (audio == description.outputNames.end()) throw DiscoveryError::missingAudioOutput();
    keys.audioOutput = *audio;

    for (const auto& [name, input] : description.inputDescriptionsByName) {
        if (name == "latent") continue;
        // Inputs without a multi-array constraint get no shape and are never treated as state.
        if (std::optional<Shape> shape = shapeOf(input)) keys.stateShapes.emplace(name, std::move(*shape));
    }

    std::set<std::string> sameNamedOutputs;  // outputs named after their state input
    std::map<Shape, std::vector<std::string>> buckets;
    for (const auto& [name, output] : description.outputDescriptionsByName) {
        if (name == keys.audioOutput) continue;
        // A same-named output never enters a bucket, so it cannot be handed to a different input
        // of the same shape.
        if (keys.stateShapes.contains(name))
            sameNamedOutputs.insert(name);
        else if (std::optional<Shape> shape = shapeOf(output))
            buckets[*shape].push_back(name);
    }
    for (auto& [shape, names] : buckets) {
        // Orders numbered names first, by number, then unnumbered names, with ties broken by text.
        // For example, ["var_20", "var_3", "out"] becomes ["var_3", "var_20", "out"].
        std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
            const std::int64_t numberA = PocketTtsLayerKeys::trailingNumber(a).value_or(none);
            const std::int64_t numberB = PocketTtsLayerKeys::trailingNumber(b).value_or(none);
            return numberA != numberB ? numberA < numberB : a < b;
        });
        // After reversing, back() is the lowest-numbered name, so the earliest canonical input of
        // a shape gets "var_3" in the example above.
        std::reverse(names.begin(), names.end());  // handed out from the back
    }

    for (std::string_view canonical : canonicalStateOrder) {
        const std::string name(canonical);
        const auto input = keys.stateShapes.find(name);
        if (input == keys.stateShapes.end()) continue;
        if (sameNamedOutputs.contains(name)) {
            keys.stateMapping.push_back({name, name});
            continue;
        }
        const auto bucket = buckets.find(input->second);
        // Thrown when a shape's outputs run out, e.g. two state inputs of one shape but only one
        // unnamed output of that shape.
        if (bucket == buckets.end() || bucket->second.empty())
            throw DiscoveryError::unmatchedStateInput(name, input->second);
        keys.stateMapping.push_back({name, bucket->second.back()});
        // Outputs left in a bucket after every input is served are ignored without error.
        bucket->second.pop_back();
    }
    return keys;
}

}  // namespace vokaline
