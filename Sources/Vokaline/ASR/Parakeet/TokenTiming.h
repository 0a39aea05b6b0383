#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace vokaline {

// One token the recognizer emitted, with its time in the transcribed audio.
// A piece that begins a word starts with the boundary mark "▁" or a space.
struct TokenTiming {
    std::string token;
    int tokenId = 0;
    double startTime = 0;  // seconds
    double endTime = 0;    // seconds
    float confidence = 0;

    friend bool operator==(const TokenTiming&, const TokenTiming&) = default;

    // Keys named like the fields, all required; `tokenId` must be an integer
    // within the range of int.
    nlohmann::json toJSON() const;
    static TokenTiming fromJSON(const nlohmann::json& json, const std::string& path = {});
};

}  // namespace vokaline
