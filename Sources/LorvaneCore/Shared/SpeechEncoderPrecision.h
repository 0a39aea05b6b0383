#pragma once

#include <optional>
#include <string_view>

namespace lorvane {

// Which encoder of the recognizer's public export is downloaded and run: the
// 8-bit one in one file (the default), or the float one with its weights in a
// file beside it (about four times as large).
enum class SpeechEncoderPrecision { int8, float32 };

constexpr std::string_view rawValue(SpeechEncoderPrecision precision) {
    return precision == SpeechEncoderPrecision::float32 ? "float32" : "int8";
}
constexpr std::optional<SpeechEncoderPrecision> speechEncoderPrecisionFromRawValue(std::string_view raw) {
    if (raw == "int8") return SpeechEncoderPrecision::int8;
    if (raw == "float32") return SpeechEncoderPrecision::float32;
    return std::nullopt;
}

}  // namespace lorvane
