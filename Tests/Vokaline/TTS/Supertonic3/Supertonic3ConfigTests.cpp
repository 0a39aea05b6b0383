/*
 * Tests decoding of the config JSON, whose four integer values sit under ae and ttl, and its round
 * trip through toJSON. Also pins the enumerations for quantization, estimator choice and voice.
 * Decoding errors must name the dotted key path of the bad value, and the enum tests fix raw
 * names, case rules and ordering.
 */
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Config.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3VectorEstimator.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Voice.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// Parses the text and decodes it, letting any DecodingError reach the caller.
Supertonic3Config decoded(const std::string& text) { return Supertonic3Config::fromJSON(platform::parseJson(text)); }

}  // namespace

// Unknown members are skipped and 44100.0 counts as an integer; toJSON writes the defaults back as
// plain integers, so the round trip is exact.
TEST(Supertonic3Config, DecodesTheFourValuesAndIgnoresOtherMembers) {
    const auto config = decoded(R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256, "extra": 1},
                                    "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}, "note": "x"})");
    EXPECT_EQ(config, (Supertonic3Config{{24000, 256}, {4, 32}}));
    EXPECT_EQ(decoded(R"({"ae": {"sample_rate": 44100.0, "base_chunk_size": 512},
                          "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})"),
              Supertonic3Config::defaults);
    EXPECT_EQ(Supertonic3Config::defaults, (Supertonic3Config{{44100, 512}, {6, 24}}));
    EXPECT_EQ(Supertonic3Config::fromJSON(Supertonic3Config::defaults.toJSON()), Supertonic3Config::defaults);
    EXPECT_EQ(Supertonic3Config::defaults.toJSON(), nlohmann::json::parse(R"({"ae": {"sample_rate": 44100,
        "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})"));
}

// A missing, null, string, fractional or boolean value, or a number outside 1…1000000, fails the
// whole decode. The message starts with the path, such as ttl.latent_dim, or with top level for a
// non-object document.
TEST(Supertonic3Config, AnyBadValueFailsTheWholeFileNamingItsKey) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"ae": {"base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
         "ae.sample_rate: missing required key"},
        {R"({"ae": {"sample_rate": null, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
         "ae.sample_rate: null for a required key"},
        {R"({"ae": {"sample_rate": "44100", "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
         "ae.sample_rate: expected an integer"},
        {R"({"ae": {"sample_rate": 44100.5, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
         "ae.sample_rate: expected an integer"},
        {R"({"ae": {"sample_rate": 44100, "base_chunk_size": true}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
         "ae.base_chunk_size: expected an integer"},
        {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 0}})",
         "ttl.latent_dim: value 0 out of range 1\u20261000000"},
        {R"({"ae": {"sample_rate": 44100, "base_chunk_size": -512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
         "ae.base_chunk_size: value -512 out of range 1\u20261000000"},
        {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 1000001, "latent_dim": 24}})",
         "ttl.chunk_compress_factor: value 1000001 out of range 1\u20261000000"},
        {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}})", "ttl: missing required key"},
        {R"([1, 2])", "top level: expected an object"},
    };
    for (const auto& [text, message] : cases) {
        try {
            decoded(text);
            // Reaching this line means a bad document decoded, which counts as a failure.
            ADD_FAILURE() << "decoded: " << text;
        } catch (const platform::DecodingError& error) {
            EXPECT_EQ(std::string(error.what()), message) << text;
        }
    }
}

TEST(Supertonic3VectorEstimator, VariantsNamesAndEquality) {
    using Q = Supertonic3Quantization;
    using VE = Supertonic3VectorEstimator;
    // Quantizations are listed as int8, int6, int4, and raw values are case-sensitive.
    EXPECT_EQ(supertonic3_quantization::allCases, (std::array<Q, 3>{Q::int8, Q::int6, Q::int4}));
    EXPECT_EQ(supertonic3_quantization::fromRawValue("int6"), Q::int6);
    EXPECT_EQ(supertonic3_quantization::fromRawValue("INT6"), std::nullopt);
    EXPECT_EQ(supertonic3_quantization::rawValue(Q::int4), "int4");

    EXPECT_EQ(VE::defaultEstimator, VE::aneBucketed(Q::int4));
    // Download variant names join the prefix dyn or ane with the quantization; the fp16 dynamic
    // estimator has no download variant.
    EXPECT_EQ(VE::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(VE::aneBucketed(Q::int8).downloadVariant(), "ane-int8");
    EXPECT_EQ(VE::defaultEstimator.downloadVariant(), "ane-int4");
    EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
    // Equality compares both the estimator kind and the quantization.
    EXPECT_NE(VE::dynamic(Q::int4), VE::aneBucketed(Q::int4));
    EXPECT_NE(VE::dynamic(Q::int4), VE::dynamic(Q::int8));
    EXPECT_EQ(VE::fp16Dynamic(), VE::fp16Dynamic());
    EXPECT_NE(VE::fp16Dynamic(), VE::dynamic(Q::int4));
}

TEST(Supertonic3Voice, NamesRawValuesAndFiles) {
    using V = Supertonic3Voice;
    // fromName ignores case while fromRawValue needs the uppercase raw name; files live at
    // voice_styles/<raw>.json, and allCases lists F1–F5 then M1–M5.
    EXPECT_EQ(supertonic3_voice::fromName("f2"), V::f2);
    EXPECT_EQ(supertonic3_voice::fromName("M3"), V::m3);
    EXPECT_EQ(supertonic3_voice::fromRawValue("f2"), std::nullopt);
    EXPECT_EQ(supertonic3_voice::fromRawValue("F2"), V::f2);
    EXPECT_EQ(supertonic3_voice::fromName("X9"), std::nullopt);
    EXPECT_EQ(supertonic3_voice::fileName(V::m5), "voice_styles/M5.json");
    EXPECT_EQ(V::defaultVoice, V::m1);
    std::string all;
    for (const auto voice : supertonic3_voice::allCases) all += supertonic3_voice::rawValue(voice) + " ";
    EXPECT_EQ(all, "F1 F2 F3 F4 F5 M1 M2 M3 M4 M5 ");
}
