#pragma once

namespace vokaline {

// Precision of the PocketTTS models.
enum class PocketTtsPrecision { fp16, int8 };

}  // namespace vokaline
