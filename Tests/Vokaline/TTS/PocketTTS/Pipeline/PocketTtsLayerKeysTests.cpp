/*
 * Tests how PocketTTS finds the names of a compiled model's cache, position and extra outputs, and
 * how Mimi decoder state inputs are paired with outputs. Each test loads a small fixture model
 * from the Discovery directory, runs discovery, and compares either the resulting name lists or
 * the exact runtime_error text. Other tests cover the fixed neural-engine names and the
 * trailing-number parser on its own.
 */
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "TestPaths.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

namespace vokaline {
namespace {

using ModelKind = PocketTtsLayerKeys::ModelKind;
using Names = std::vector<std::string>;

const std::filesystem::path discovery = std::filesystem::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "Discovery";

// Loads a compiled fixture by name from Discovery, so "cond_order" reads cond_order.mlmodelc.
std::shared_ptr<coreml::MLModel> namedModel(const std::string& name) {
    return coreml::MLModel::load(discovery / (name + ".mlmodelc"));
}

// Returns the runtime_error text, or "no error" when the work completes, so failures compare as
// plain strings; other exception types propagate.
std::string layerKeysFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

TEST(PocketTtsLayerKeys, DiscoveryOrdersCachesByLayerAndPositionsByNumber) {
    const auto order = namedModel("cond_order");
    // Six layers on cond_order: its cache names carry odd numbers 1 to 11, and its positions carry
    // even numbers plus a bare "pos".
    const PocketTtsLayerKeys conditioning = PocketTtsLayerKeys::discover(*order, ModelKind::conditioning, 6, "x");
    EXPECT_EQ(conditioning.cacheKeys, (Names{"new_cache_1_x", "new_cache_3_x", "new_cache_5_x", "new_cache_7_x",
                                             "new_cache_9_x", "new_cache_11_x"}));
    // The bare "pos" has no number and comes after the numbered positions.
    EXPECT_EQ(conditioning.positionKeys, (Names{"pos_2", "pos_4", "pos_6", "pos_8", "pos_10", "pos"}));
    // A conditioning model's transformer output and logit are not its keys.
    EXPECT_FALSE(conditioning.transformerOut.has_value());
    EXPECT_FALSE(conditioning.eosLogit.has_value());
    EXPECT_FALSE(conditioning.vCacheKeys.has_value());

    // Read as a flow model, the same fixture keeps the same cache order and also names its
    // transformer and logit outputs.
    const PocketTtsLayerKeys flow = PocketTtsLayerKeys::discover(*order, ModelKind::flowLM, 6, "flowlm_step");
    EXPECT_EQ(flow.cacheKeys, conditioning.cacheKeys);
    EXPECT_EQ(flow.transformerOut, "transformer");
    EXPECT_EQ(flow.eosLogit, "logit");
    EXPECT_FALSE(flow.vCacheKeys.has_value());

    // Numbers 0, 1 and 2 all give layer 0 (ties by text); names without an index come last.
    const PocketTtsLayerKeys ties = PocketTtsLayerKeys::discover(*namedModel("cond_ties"), ModelKind::conditioning, 6, "x");
    EXPECT_EQ(ties.cacheKeys,
              (Names{"new_cache_0_b", "new_cache_1_a", "new_cache_2_b", "new_cache_3_a", "new_cache_7", "zz_cache"}));
}

TEST(PocketTtsLayerKeys, DiscoveryRefusesModelsThatDoNotMatchThePack) {
    // Each case runs a discovery that must throw and pairs it with the exact message.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { PocketTtsLayerKeys::discover(*namedModel("five_caches"), ModelKind::conditioning, 6, "cond_prefill"); },
         "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 5"},
        // The [2, 1, 256, 16, 64] output is not counted.
        {[] { PocketTtsLayerKeys::discover(*namedModel("cond_order"), ModelKind::conditioning, 7, "cond_prefill"); },
         "PocketTTS layer-key discovery on cond_prefill: expected 7 cache outputs, found 6"},
        {[] { PocketTtsLayerKeys::discover(*namedModel("seven_positions"), ModelKind::flowLM, 6, "flowlm_step"); },
         "PocketTTS layer-key discovery on flowlm_step: 6 cache outputs but 7 position outputs"},
        {[] { PocketTtsLayerKeys::discover(*namedModel("flow_without_logit"), ModelKind::flowLM, 6, "flowlm_step"); },
         "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)"},
        {[] { PocketTtsLayerKeys::discover(*namedModel("cond_ties"), ModelKind::flowLM, 6, "flowlm_step"); },
         "PocketTTS flowlm_step missing flowlm outputs (transformer=false, eos=false)"},
    };
    for (const auto& [work, message] : cases) EXPECT_EQ(layerKeysFailure(work), message);
    // A conditioning model needs neither extra output.
    EXPECT_NO_THROW(PocketTtsLayerKeys::discover(*namedModel("flow_without_logit"), ModelKind::conditioning, 6, "x"));
}

TEST(PocketTtsLayerKeys, NeuralEngineVariantsUseFixedNames) {
    // Two layers give fixed split names indexed from 0, with value caches named alongside the key
    // caches.
    const PocketTtsLayerKeys flow = PocketTtsLayerKeys::aneKeys(2, ModelKind::flowLM);
    EXPECT_EQ(flow.cacheKeys, (Names{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(flow.vCacheKeys, (Names{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(flow.positionKeys, (Names{"new_position0", "new_position1"}));
    EXPECT_EQ(flow.transformerOut, "transformer_out");
    EXPECT_EQ(flow.eosLogit, "is_eos");

    const PocketTtsLayerKeys conditioning = PocketTtsLayerKeys::aneKeys(0, ModelKind::conditioning);
    EXPECT_TRUE(conditioning.cacheKeys.empty());
    // With zero layers vCacheKeys is an empty list, not absent, so these keys still describe the
    // split layout; a conditioning model names no transformer or EOS output.
    EXPECT_EQ(conditioning.vCacheKeys, Names{});
    EXPECT_TRUE(conditioning.positionKeys.empty());
    EXPECT_FALSE(conditioning.transformerOut.has_value());
    EXPECT_FALSE(conditioning.eosLogit.has_value());
}

TEST(PocketTtsLayerKeys, TrailingNumbers) {
    // Each name is paired with the number trailingNumber must return, or nullopt where it returns
    // none.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"var_12", 12},
        {"pos", std::nullopt},
        {"7", 7},
        {"x007", 7},
        {"a1b2", 2},
        {"p\u00b2", std::nullopt},   // a superscript two is a number but no decimal digit
        {"p1\u00b2", std::nullopt},  // and it spoils the whole run
        {"p\u0661", std::nullopt},   // an Arabic-Indic one
        {"p9223372036854775807", 9223372036854775807},
        {"p9223372036854775808", std::nullopt},  // past 64 bits
        {"p-5", 5},
        {"", std::nullopt},
    };
    for (const auto& [name, number] : cases) EXPECT_EQ(PocketTtsLayerKeys::trailingNumber(name), number) << name;
}

using Pairs = std::vector<PocketTtsMimiKeys::StatePair>;

TEST(PocketTtsMimiKeys, StateOutputsPairByNameOrByShapeInLayerOrder) {
    // Inputs and outputs share names here, so each state pairs with its namesake.
    const PocketTtsMimiKeys same = PocketTtsMimiKeys::discover(*namedModel("mimi_same_names"));
    EXPECT_EQ(same.audioOutput, "audio");
    // Pairs come in the decoder's layer order, not alphabetically: upsample_partial comes before
    // attn0_cache.
    EXPECT_EQ(same.stateMapping, (Pairs{{"upsample_partial", "upsample_partial"},
                                        {"attn0_cache", "attn0_cache"},
                                        {"attn1_cache", "attn1_cache"},
                                        {"conv0_prev", "conv0_prev"}}));
    // Every input but the latent, the unknown one included.
    const std::map<std::string, std::vector<std::int64_t>> shapes = {{"upsample_partial", {1, 16}},
                                                                     {"attn0_cache", {2, 1, 8, 64}},
                                                                     {"attn1_cache", {2, 1, 8, 64}},
                                                                     {"conv0_prev", {1, 512, 6}},
                                                                     {"extra_state", {1, 4}}};
    EXPECT_EQ(same.stateShapes, shapes);

    // By shape: a_5, b_5, var_9, var_10, var_100, var_x to the small states in layer order; no attn1
    // inputs, no pairs for them; the latent shares a state's shape and stays out.
    const PocketTtsMimiKeys buckets = PocketTtsMimiKeys::discover(*namedModel("mimi_buckets"));
    EXPECT_EQ(buckets.audioOutput, "audio_a");
    EXPECT_EQ(buckets.stateMapping, (Pairs{{"upsample_partial", "a_5"},
                                           {"attn0_cache", "b_5"},
                                           {"attn0_offset", "var_9"},
                                           {"conv0_prev", "out_1"},
                                           {"conv0_first", "var_10"},
                                           {"convtr0_partial", "var_100"},
                                           {"res0_conv0_prev", "out_2"},
                                           {"res0_conv0_first", "var_x"}}));
    EXPECT_FALSE(buckets.stateShapes.contains("latent"));
    // Eight state inputs, as many as the pairs, with the latent left out.
    EXPECT_EQ(buckets.stateShapes.size(), 8u);
}

TEST(PocketTtsMimiKeys, DecodersWithoutTheirOutputsAreRefused) {
    // A state input with no output of its own shape fails, and the message gives the input's name
    // and shape.
    EXPECT_EQ(layerKeysFailure([] { PocketTtsMimiKeys::discover(*namedModel("mimi_one_short")); }),
              "PocketTTS Mimi decoder: no output of shape [1, 512, 6] for state input 'res0_conv0_prev'");
    // A decoder without a [1, 1, 1920] output has no audio output to read.
    EXPECT_EQ(layerKeysFailure([] { PocketTtsMimiKeys::discover(*namedModel("mimi_flat_audio")); }),
              "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

}  // namespace
}  // namespace vokaline
