#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The multilingual recognizer's RMS gate settings, from the environment.
namespace vokaline::nemotron {

// A whole float text strictly between 0 and 1 and normal; 0 (gate off) for
// anything else, no text included.
float parseVadRmsThreshold(std::optional<std::string_view> text);
// A whole decimal integer above 0; 2 for anything else, no text included.
int64_t parseVadHangoverChunks(std::optional<std::string_view> text);

// VOKALINE_VAD_RMS_THRESHOLD and VOKALINE_VAD_HANGOVER_CHUNKS parsed as
// above, each read the first time it is asked for and kept for the process.
float vadRmsThreshold();
int64_t vadHangoverChunks();

}  // namespace vokaline::nemotron
