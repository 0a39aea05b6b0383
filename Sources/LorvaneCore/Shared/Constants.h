#pragma once

#include <cstdint>

// Process-wide constants of the engine.
namespace lorvane {

// Rate in hertz of all audio the engine works on (mono 16-bit PCM after import).
inline constexpr double SAMPLE_RATE = 16000.0;
// The application's folder inside the user's data folder.
inline constexpr const char* APP_SUPPORT_DIR_NAME = "Lorvane";
// The library folder inside the application's folder.
inline constexpr const char* TRANSCRIPTS_DIR_NAME = "Transcripts";

inline constexpr int64_t MAX_TRANSCRIPT_CORRECTIONS = 512;
inline constexpr int64_t MAX_TRANSCRIPT_CORRECTION_SOURCE_BYTES = 512;
inline constexpr int64_t MAX_TRANSCRIPT_CORRECTION_REPLACEMENT_BYTES = 4096;
// Free-space margin added to the model's estimated size before its download.
inline constexpr int64_t MODEL_DOWNLOAD_HEADROOM_BYTES = 524'288'000;
// Most update versions the user can mark as skipped.
inline constexpr int64_t MAX_SKIPPED_UPDATE_VERSIONS = 20;

}  // namespace lorvane
