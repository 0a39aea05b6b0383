/*
 * Maps the two unified encoder precisions to and from their text forms "int8" and "fp16"; parsing
 * is exact and case-sensitive, so "INT8" or " fp16" yield no value.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// Encoder precision of the unified Parakeet recognizers.
enum class UnifiedEncoderPrecision { int8, fp16 };

inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions = {UnifiedEncoderPrecision::int8,
                                                                                       UnifiedEncoderPrecision::fp16};

inline std::string rawValue(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

// Inverse of rawValue: unifiedEncoderPrecision(rawValue(p)) gives p back for both cases.
inline std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecision(std::string_view rawValue) {
    if (rawValue == "int8") return UnifiedEncoderPrecision::int8;
    if (rawValue == "fp16") return UnifiedEncoderPrecision::fp16;
    return std::nullopt;
}

}  // namespace vokaline
