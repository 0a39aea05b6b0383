#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace vokaline {

// The content of a voice-style file ("voice_styles/M1.json"):
//   {"style_ttl": {"data": [[[…]]], "dims": [1, 50, 256], "type": "float32"},
//    "style_dp":  {"data": [[[…]]], "dims": [1, 8, 16],   "type": "float32"}}
// Every key is required; other members are ignored.
struct Supertonic3VoiceStyleData {
    // One style tensor: its values nested three arrays deep, its shape, and a
    // data-type label that is kept but never read.
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<std::int64_t> dims;
        std::string type;

        // "data" holds numbers (stored as 32-bit floats, a finite value beyond
        // their range refused), "dims" integers, "type" a string. Throws
        // platform::DecodingError naming the key path.
        static Component fromJSON(const nlohmann::json& json, const std::string& path);
        nlohmann::json toJSON() const;
    };

    Component styleTtl;
    Component styleDp;

    static Supertonic3VoiceStyleData fromJSON(const nlohmann::json& json, const std::string& path = {});
    nlohmann::json toJSON() const;
};

// A loaded voice style, its two tensors flattened in row-major order.
struct Supertonic3VoiceStyle {
    static const std::vector<std::int64_t> ttlShape;  // [1, 50, 256]
    static const std::vector<std::int64_t> dpShape;   // [1, 8, 16]

    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Reads a voice-style file (at most the speech-synthesis read limit) and
    // checks both shapes, "style_ttl" first. The name is the file name without
    // its last extension ("custom.voice.json" gives "custom.voice"). The value
    // counts are not compared with the dims here: a tensor built from them
    // refuses a count that does not fit. Throws Supertonic3Error
    // voiceStyleLoadFailed (the read error's text, or "decode: " and the
    // decoding error's) or voiceStyleShapeMismatch.
    static Supertonic3VoiceStyle load(const std::filesystem::path& file);
};

}  // namespace vokaline
