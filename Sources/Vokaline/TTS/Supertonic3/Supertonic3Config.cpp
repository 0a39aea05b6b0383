/*
 * Reads and writes the engine's acoustic configuration. fromJSON requires the "ae" and "ttl"
 * objects and reads each of the four integers through one range check. toJSON writes the same
 * nested layout back, so a config whose values are in range reads back equal.
 */
#include "Vokaline/TTS/Supertonic3/Supertonic3Config.h"

#include "Platform/JSON/JsonReader.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Constants.h"

namespace vokaline {

namespace {

// Accepts 1 through maximumValue inclusive. For example, 44100 passes, while 0 or 1000001 fails
// through the reader with the key named.
std::int64_t boundedInteger(const platform::JsonReader& reader, const char* key) {
    const std::int64_t value = reader.integer(key);
    if (value < 1 || value > Supertonic3Config::maximumValue)
        reader.fail(key, "value " + std::to_string(value) + " out of range 1\u2026" +
                             std::to_string(Supertonic3Config::maximumValue));
    return value;
}

}  // namespace

// Built from the engine's fixed numbers, so defaults and the constants agree by construction.
const Supertonic3Config Supertonic3Config::defaults{
    {Supertonic3Constants::sampleRate, Supertonic3Constants::baseChunkSize},
    {Supertonic3Constants::chunkCompressFactor, Supertonic3Constants::latentDim}};

Supertonic3Config Supertonic3Config::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    const platform::JsonReader ae = reader.object("ae");
    const platform::JsonReader ttl = reader.object("ttl");
    // The config starts at zeros, but every field is overwritten below, so a missing or bad key
    // throws before a zero can leave.
    Supertonic3Config config;
    config.ae.sampleRate = boundedInteger(ae, "sample_rate");
    config.ae.baseChunkSize = boundedInteger(ae, "base_chunk_size");
    config.ttl.chunkCompressFactor = boundedInteger(ttl, "chunk_compress_factor");
    config.ttl.latentDim = boundedInteger(ttl, "latent_dim");
    return config;
}

nlohmann::json Supertonic3Config::toJSON() const {
    return {{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
            {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
}

}  // namespace vokaline
