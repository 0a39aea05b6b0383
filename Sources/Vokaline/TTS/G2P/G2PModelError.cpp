/*
 * Builds each G2PModelError kind: the load failures keep the caller's detail and prefix it into
 * the description, while the prediction failures carry an empty detail and a fixed description.
 */
#include "Vokaline/TTS/G2P/G2PModelError.h"

namespace vokaline {

G2PModelError G2PModelError::vocabLoadFailed(const std::string& detail) {
    return G2PModelError(Kind::vocabLoadFailed, detail, "Failed to load G2P g2p_vocab.json: " + detail);
}

G2PModelError G2PModelError::modelLoadFailed(const std::string& detail) {
    return G2PModelError(Kind::modelLoadFailed, detail, "Failed to load G2P CoreML model: " + detail);
}

G2PModelError G2PModelError::encoderPredictionFailed() {
    return G2PModelError(Kind::encoderPredictionFailed, {}, "G2P encoder prediction failed.");
}

G2PModelError G2PModelError::decoderPredictionFailed() {
    return G2PModelError(Kind::decoderPredictionFailed, {}, "G2P decoder prediction failed.");
}

}  // namespace vokaline
