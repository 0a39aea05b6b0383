/*
 * Builds the allocation-failure form of AudioSourceError.
 */
#include "Vokaline/Shared/AudioSourceError.h"

#include <algorithm>
#include <cctype>

namespace vokaline {

AudioSourceError AudioSourceError::failedToAllocateBuffer(const std::string& name, int64_t requestedFrames) {
    std::string lower = name;
    // Lowercases byte by byte, so "Input" becomes "input". processingFailed then adds the
    // "Processing failed: " prefix.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return processingFailed("Failed to allocate " + lower + " buffer (" + std::to_string(requestedFrames) + " frames)");
}

}  // namespace vokaline
