#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace coreml {
class MLModel;
}

namespace vokaline {

// The output names under which a PocketTTS transformer model returns each
// layer's updated key/value cache and cache position (and, for the flow
// language model, its transformer output and end-of-speech logit). Converted
// models name them arbitrarily: discover() finds them by shape and puts them
// in layer order; the Neural-Engine variants use fixed names (aneKeys).
struct PocketTtsLayerKeys {
    enum class ModelKind { conditioning, flowLM };

    // A model whose outputs do not match the language pack's layer count.
    class DiscoveryError : public std::runtime_error {
    public:
        enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };

        static DiscoveryError shapeMismatch(const std::string& modelName, std::int64_t expectedLayers,
                                            std::int64_t actualCaches);
        static DiscoveryError positionMismatch(const std::string& modelName, std::int64_t cacheCount,
                                               std::int64_t positionCount);
        static DiscoveryError missingFlowLMOutputs(const std::string& modelName, bool hasTransformer, bool hasEos);

        Kind kind() const noexcept { return kind_; }
        const std::string& modelName() const noexcept { return modelName_; }

    private:
        DiscoveryError(Kind kind, std::string modelName, const std::string& description)
            : std::runtime_error(description), kind_(kind), modelName_(std::move(modelName)) {}

        Kind kind_;
        std::string modelName_;
    };

    // One per layer, layer 0 first: keys and values together, or the keys
    // alone when vCacheKeys is present.
    std::vector<std::string> cacheKeys;
    std::optional<std::vector<std::string>> vCacheKeys;
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    friend bool operator==(const PocketTtsLayerKeys&, const PocketTtsLayerKeys&) = default;

    // Outputs of shape [2, 1, 512, 16, 64] are caches, [1] positions,
    // [1, 1, 1024] the transformer output and [1, 1, 1] the logit; exactly
    // expectedLayers caches and positions must be found, and for flowLM both
    // extra outputs. vCacheKeys is always absent.
    static PocketTtsLayerKeys discover(const coreml::MLModel& model, ModelKind kind, std::int64_t expectedLayers,
                                       const std::string& modelName);

    // "new_k_cache<i>", "new_v_cache<i>", "new_position<i>"; for flowLM also
    // "transformer_out" and "is_eos".
    static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);

    // The decimal number that ends a name ("var_12" → 12): the longest run of
    // Unicode numbers at its end, which must be ASCII digits fitting 64 bits.
    static std::optional<std::int64_t> trailingNumber(std::string_view name);
};

}  // namespace vokaline
