/*
 * Holds the factory functions for each StyleTTS2Error kind. Each one builds the fixed English
 * message handed to runtime_error, then fills only the fields its kind reports. Every other field
 * stays an empty string or 0. The constructor takes just a kind and a description, so the
 * factories set fields directly after construction.
 */
#include "Vokaline/TTS/StyleTTS2/StyleTTS2Error.h"

#include "Vokaline/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <algorithm>

namespace vokaline {

StyleTTS2Error StyleTTS2Error::modelFileNotFound(const std::string& name) {
    StyleTTS2Error error(Kind::modelFileNotFound, "StyleTTS2 model file not found: " + name);
    // text() carries the bare name, so callers need not parse it out of what().
    error.text_ = name;
    return error;
}

StyleTTS2Error StyleTTS2Error::corruptedModel(const std::string& name, const std::string& underlying) {
    // The underlying description appears in parentheses in the message and is also kept apart in
    // underlying().
    StyleTTS2Error error(Kind::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")");
    error.text_ = name;
    error.underlying_ = underlying;
    return error;
}

StyleTTS2Error StyleTTS2Error::downloadFailed(const std::string& text) {
    StyleTTS2Error error(Kind::downloadFailed, "StyleTTS2 download failed: " + text);
    error.text_ = text;
    return error;
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(const std::string& text) {
    StyleTTS2Error error(Kind::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + text);
    error.text_ = text;
    return error;
}

// For example, (300, 256) reads "Text produced 300 tokens; StyleTTS2 max bucket holds 256."
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
    StyleTTS2Error error(Kind::textTooLong, "Text produced " + std::to_string(tokenCount) +
                                                " tokens; StyleTTS2 max bucket holds " + std::to_string(maxLength) +
                                                ".");
    error.tokenCount_ = tokenCount;
    error.maxLength_ = maxLength;
    return error;
}

// The message names the largest bucket size, which is 256 for {64, 128, 256}. Only tokenCount is
// set, and maxLength() stays 0 for this kind.
StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
    const auto& buckets = StyleTTS2Constants::bucketTokenSizes;
    const int largest = buckets.empty() ? 0 : *std::max_element(buckets.begin(), buckets.end());
    StyleTTS2Error error(Kind::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                                                      " tokens (max bucket = " + std::to_string(largest) + ").");
    error.tokenCount_ = tokenCount;
    return error;
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(const std::string& text) {
    StyleTTS2Error error(Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + text);
    error.text_ = text;
    return error;
}

// The stage name goes into text(), not into a separate field.
StyleTTS2Error StyleTTS2Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    StyleTTS2Error error(Kind::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying);
    error.text_ = stage;
    error.underlying_ = underlying;
    return error;
}

// The expected and got shapes are free-form strings, stored and quoted verbatim.
StyleTTS2Error StyleTTS2Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                  const std::string& got) {
    StyleTTS2Error error(Kind::invalidTensorShape,
                         "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got);
    error.text_ = stage;
    error.expected_ = expected;
    error.got_ = got;
    return error;
}

// No field is set, so text() is empty for this kind.
StyleTTS2Error StyleTTS2Error::notInitialized() {
    return StyleTTS2Error(Kind::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

}  // namespace vokaline
