#pragma once

#include <string_view>

namespace vokaline::TtsConstants {

// A voice offered to callers that have no preference (a Kokoro English voice).
inline constexpr std::string_view recommendedVoice = "af_heart";

}  // namespace vokaline::TtsConstants
