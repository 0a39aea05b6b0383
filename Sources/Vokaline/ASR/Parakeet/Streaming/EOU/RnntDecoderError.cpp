/*
 * Builds the missing-output error, keeping the output name as payload alongside the readable
 * message.
 */
#include "Vokaline/ASR/Parakeet/Streaming/EOU/RnntDecoderError.h"

namespace vokaline {

RnntDecoderError RnntDecoderError::missingOutput(const std::string& name) {
    return {Kind::missingOutput, "RNNT decoder missing expected output: " + name, name};
}

}  // namespace vokaline
