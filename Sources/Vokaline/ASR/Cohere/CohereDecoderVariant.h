#pragma once

#include <string>
#include <string_view>

namespace vokaline {

// The two compiled decoders with a key/value cache held by the caller: v2
// takes a self-attention mask of fixed length, v1 one that grows by a
// position per step.
enum class CohereDecoderVariant { v2, v1 };

inline std::string rawValue(CohereDecoderVariant variant) { return variant == CohereDecoderVariant::v2 ? "v2" : "v1"; }

// The catalogue's bundle name of the variant.
std::string_view compiledFileName(CohereDecoderVariant variant);

inline bool usesStaticSelfMask(CohereDecoderVariant variant) { return variant == CohereDecoderVariant::v2; }

}  // namespace vokaline
