/*
 * Builds each MultilingualG2PError kind: a load failure keeps the caller's message and prefixes it
 * into the description, and the two prediction failures carry an empty message and a fixed
 * description.
 */
#include "Vokaline/TTS/G2P/MultilingualG2PError.h"

namespace vokaline {

MultilingualG2PError MultilingualG2PError::modelLoadFailed(const std::string& message) {
    return MultilingualG2PError(Kind::modelLoadFailed, message,
                                "Failed to load multilingual G2P CoreML model: " + message);
}

MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    return MultilingualG2PError(Kind::encoderPredictionFailed, {}, "Multilingual G2P encoder prediction failed.");
}

MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return MultilingualG2PError(Kind::decoderPredictionFailed, {}, "Multilingual G2P decoder prediction failed.");
}

}  // namespace vokaline
