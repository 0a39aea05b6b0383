/*
 * Maps a PocketTTS transformer model's output names to per-layer cache and position names.
 * discover walks the model's output descriptions once and sorts each multi-array output by its
 * exact shape. It then orders the caches by the layer index in their "new_cache_<n>_" name and the
 * positions by their trailing number, and checks both counts against the expected layer count. A
 * conditioning model has its transformer and logit names cleared, while a flowLM model must have
 * both. aneKeys skips discovery and builds fixed names, and the DiscoveryError factories only
 * format the messages that discover throws.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"

#include "Platform/CoreML/MLModel.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/DecimalInteger.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

#include <algorithm>
#include <limits>
#include <unicode/utf8.h>

namespace vokaline {

namespace {

using Shape = std::vector<std::int64_t>;

// Matching is by exact equality of the whole dimension vector, so an output that differs in any
// single entry is ignored rather than taken as a near match.
const Shape cacheShape = {2, 1, PocketTtsConstants::kvCacheMaxLen, 16, 64};
const Shape positionShape = {1};
const Shape transformerShape = {1, 1, PocketTtsConstants::transformerDim};
const Shape eosLogitShape = {1, 1, 1};

// Sort key for a name with no index: as the largest int64 it puts such names after every real
// index.
constexpr std::int64_t noIndex = std::numeric_limits<std::int64_t>::max();

// "new_cache_<n>_…" belongs to layer (n − 1) / 2, cut towards zero.
std::optional<std::int64_t> cacheLayerIndex(std::string_view name) {
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    // The text between the prefix and the next underscore; if parseDecimalInteger rejects it, the
    // name gets no index and sorts last.
    const std::optional<std::int64_t> n = parseDecimalInteger(rest.substr(0, underscore));
    if (!n) return std::nullopt;
    // Worked values: "new_cache_5_x" gives (5 − 1) / 2 = 2, "new_cache_6_x" gives 5 / 2 = 2, and
    // "new_cache_0_x" gives −1 / 2 = 0. Two names can therefore share a layer index.
    return (*n - 1) / 2;
}

// Smaller index first, names without one last, ties by text.
template <class IndexOf>
void sortByIndexThenText(std::vector<std::string>& names, IndexOf indexOf) {
    // std::sort is not stable, but ties on the index fall back to comparing the full text, so
    // distinct names always end up in one fixed order.
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const std::int64_t indexA = indexOf(a).value_or(noIndex);
        const std::int64_t indexB = indexOf(b).value_or(noIndex);
        return indexA != indexB ? indexA < indexB : a < b;
    });
}

}  // namespace

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(const std::string& modelName,
                                                                                     std::int64_t expectedLayers,
                                                                                     std::int64_t actualCaches) {
    return DiscoveryError(Kind::shapeMismatch, modelName,
                          "PocketTTS layer-key discovery on " + modelName + ": expected " +
                              std::to_string(expectedLayers) + " cache outputs, found " + std::to_string(actualCaches));
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(const std::string& modelName,
                                                                                        std::int64_t cacheCount,
                                                                                        std::int64_t positionCount) {
    return DiscoveryError(Kind::positionMismatch, modelName,
                          "PocketTTS layer-key discovery on " + modelName + ": " + std::to_string(cacheCount) +
                              " cache outputs but " + std::to_string(positionCount) + " position outputs");
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(
    const std::string& modelName, bool hasTransformer, bool hasEos) {
    return DiscoveryError(Kind::missingFlowLMOutputs, modelName,
                          "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                              (hasTransformer ? "true" : "false") + ", eos=" + (hasEos ? "true" : "false") + ")");
}

// Walks backwards one UTF-8 scalar at a time. For "var_12" it passes '2' and '1', stops at '_'
// with start = 4, and parses "12" into 12.
std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    auto start = static_cast<std::int32_t>(name.size());
    while (start > 0) {
        std::int32_t previous = start;
        UChar32 scalar = 0;
        // U8_PREV moves `previous` back over one scalar and yields a negative value for malformed
        // bytes, which ends the run there.
        U8_PREV(bytes, 0, previous, scalar);
        if (scalar < 0 || !platform::isNumeric(static_cast<char32_t>(scalar))) break;
        start = previous;
    }
    // Numbers never include a sign, so the run reads only when it is all ASCII digits.
    return parseDecimalInteger(name.substr(static_cast<size_t>(start)));
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const coreml::MLModel& model, ModelKind kind,
                                                std::int64_t expectedLayers, const std::string& modelName) {
    PocketTtsLayerKeys keys;
    // A later output of the transformer or logit shape overwrites an earlier one, so only the last
    // one visited is kept for each.
    for (const auto& [name, description] : model.modelDescription().outputDescriptionsByName) {
        // Outputs without a multi-array constraint, such as scalar or image outputs, are skipped.
        if (!description.multiArrayConstraint) continue;
        const Shape& shape = description.multiArrayConstraint->shape;
        if (shape == cacheShape)
            keys.cacheKeys.push_back(name);
        else if (shape == positionShape)
            keys.positionKeys.push_back(name);
        else if (shape == transformerShape)
            keys.transformerOut = name;
        else if (shape == eosLogitShape)
            keys.eosLogit = name;
    }
    // Sorting happens only after every output has been collected, so a list's position equals its
    // layer: cacheKeys[0] is layer 0.
    sortByIndexThenText(keys.cacheKeys, cacheLayerIndex);
    sortByIndexThenText(keys.positionKeys, trailingNumber);

    const auto caches = static_cast<std::int64_t>(keys.cacheKeys.size());
    const auto positions = static_cast<std::int64_t>(keys.positionKeys.size());
    // The counts are checked before the flowLM outputs, so a count error is the one reported when
    // both are wrong. At the position check, caches already equals expectedLayers.
    if (caches != expectedLayers) throw DiscoveryError::shapeMismatch(modelName, expectedLayers, caches);
    if (positions != expectedLayers) throw DiscoveryError::positionMismatch(modelName, caches, positions);
    if (kind == ModelKind::flowLM) {
        if (!keys.transformerOut || !keys.eosLogit)
            throw DiscoveryError::missingFlowLMOutputs(modelName, keys.transformerOut.has_value(),
                                                       keys.eosLogit.has_value());
    } else {
        // A conditioning model drops any output that only happened to match these shapes, so its
        // keys never name a transformer output or a logit.
        keys.transformerOut.reset();
        keys.eosLogit.reset();
    }
    return keys;
}

// Needs no model. With layers = 2 it gives "new_k_cache0", "new_k_cache1", "new_v_cache0",
// "new_v_cache1", "new_position0" and "new_position1". Zero or negative layers give empty lists
// without an error.
PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    // Made present even when no layer is added, which marks the keys as split into key and value
    // caches instead of combined ones.
    keys.vCacheKeys.emplace();
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        keys.cacheKeys.push_back("new_k_cache" + index);
        keys.vCacheKeys->push_back("new_v_cache" + index);
        keys.positionKeys.push_back("new_position" + index);
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

}  // namespace vokaline
