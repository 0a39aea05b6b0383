#pragma once

#include <string_view>

namespace vokaline {

// Precision of the PocketTTS models' weights.
enum class PocketTtsPrecision { fp16, int8 };

// The case's name for log lines: "fp16" or "int8".
constexpr std::string_view caseName(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

}  // namespace vokaline
