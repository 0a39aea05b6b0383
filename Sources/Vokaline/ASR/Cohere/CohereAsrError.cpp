/*
 * Builds each kind of Cohere recognition error from a message. The private constructor puts the
 * kind's fixed prefix before the message in what(), while message() keeps the bare text.
 */
#include "Vokaline/ASR/Cohere/CohereAsrError.h"

namespace vokaline {

CohereAsrError CohereAsrError::modelNotFound(const std::string& message) {
    return {Kind::modelNotFound, "Model not found: ", message};
}

CohereAsrError CohereAsrError::encodingFailed(const std::string& message) {
    return {Kind::encodingFailed, "Encoding failed: ", message};
}

CohereAsrError CohereAsrError::decodingFailed(const std::string& message) {
    return {Kind::decodingFailed, "Decoding failed: ", message};
}

CohereAsrError CohereAsrError::invalidInput(const std::string& message) {
    return {Kind::invalidInput, "Invalid input: ", message};
}

CohereAsrError CohereAsrError::generationFailed(const std::string& message) {
    return {Kind::generationFailed, "Generation failed: ", message};
}

}  // namespace vokaline
