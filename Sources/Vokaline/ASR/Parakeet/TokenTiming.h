#pragma once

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
};

}  // namespace vokaline
