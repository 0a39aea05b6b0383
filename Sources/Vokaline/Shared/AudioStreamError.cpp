/*
 * Builds the generic message from the case's number, so invalidChunkSkip ends in "error 1.)", and
 * keeps the code.
 */
#include "Vokaline/Shared/AudioStreamError.h"

#include <string>

namespace vokaline {

AudioStreamError::AudioStreamError(Code code)
    : std::runtime_error("The operation couldn’t be completed. (Vokaline.AudioStreamError error " +
                         std::to_string(static_cast<int>(code)) + ".)"),
      code_(code) {}

}  // namespace vokaline
