/*
 * Builds each kind of Supertonic3Error through a named factory. The factory composes the fixed
 * English description once and stores the pieces it was made from in the matching accessor fields.
 * Callers can therefore branch on kind() and read text(), underlying(), shapes or counts without
 * parsing what(). Fields that a factory does not set keep their empty or zero defaults.
 */
#include "Vokaline/TTS/Supertonic3/Supertonic3Error.h"

#include "Platform/CoreML/MLModelDescription.h"
#include "Vokaline/TTS/Supertonic3/Supertonic3Constants.h"

namespace vokaline {

namespace {

// Joins the codes in table order with ", " and no trailing separator, giving "en, ko, ja, …, na".
// The first code gets no leading comma because text is still empty then.
std::string availableLanguagesText() {
    std::string text;
    for (const std::string_view code : Supertonic3Constants::availableLanguages) {
        if (!text.empty()) text += ", ";
        text += code;
    }
    return text;
}

}  // namespace

Supertonic3Error Supertonic3Error::modelFileNotFound(const std::string& name) {
    Supertonic3Error error(Kind::modelFileNotFound, "Supertonic3 model file not found: " + name);
    error.text_ = name;
    return error;
}

Supertonic3Error Supertonic3Error::corruptedModel(const std::string& name, const std::string& underlying) {
    Supertonic3Error error(Kind::corruptedModel,
                           "Supertonic3 model appears corrupted: " + name + " (" + underlying + ")");
    error.text_ = name;
    error.underlying_ = underlying;
    return error;
}

Supertonic3Error Supertonic3Error::downloadFailed(const std::string& detail) {
    Supertonic3Error error(Kind::downloadFailed, "Supertonic3 download failed: " + detail);
    error.text_ = detail;
    return error;
}

// The message lists every accepted code, so its length follows the language table.
Supertonic3Error Supertonic3Error::unsupportedLanguage(const std::string& code) {
    Supertonic3Error error(Kind::unsupportedLanguage,
                           "Supertonic3 unsupported language '" + code + "'. Available: " + availableLanguagesText());
    error.text_ = code;
    return error;
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(const std::string& path, const std::string& underlying) {
    Supertonic3Error error(Kind::voiceStyleLoadFailed,
                           "Supertonic3 voice style load failed at " + path + ": " + underlying);
    error.text_ = path;
    error.underlying_ = underlying;
    return error;
}

// Both shapes go into the message through describeShape and are also kept as integer vectors. For
// example, expected [1, 50, 256] and got [1, 50, 128] are kept as written.
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(const std::string& component,
                                                           const std::vector<std::int64_t>& expected,
                                                           const std::vector<std::int64_t>& got) {
    Supertonic3Error error(Kind::voiceStyleShapeMismatch,
                           "Supertonic3 voice style " + component + " shape mismatch: expected " +
                               coreml::describeShape(expected) + ", got " + coreml::describeShape(got));
    error.text_ = component;
    error.expectedDims_ = expected;
    error.gotDims_ = got;
    return error;
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(const std::string& detail) {
    Supertonic3Error error(Kind::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + detail);
    error.text_ = detail;
    return error;
}

Supertonic3Error Supertonic3Error::configLoadFailed(const std::string& detail) {
    Supertonic3Error error(Kind::configLoadFailed, "Supertonic3 tts.json load failed: " + detail);
    error.text_ = detail;
    return error;
}

// Counts are written in decimal. For example, 80 and 70 give "Supertonic3 input chunk has 80
// chars; max chunk length is 70."
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    Supertonic3Error error(Kind::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                                  " chars; max chunk length is " + std::to_string(maxLength) + ".");
    error.charCount_ = charCount;
    error.maxLength_ = maxLength;
    return error;
}

Supertonic3Error Supertonic3Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    Supertonic3Error error(Kind::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying);
    error.text_ = stage;
    error.underlying_ = underlying;
    return error;
}

// Unlike voiceStyleShapeMismatch, the shapes here are kept as the caller's strings, not as
// dimensions.
Supertonic3Error Supertonic3Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                      const std::string& got) {
    Supertonic3Error error(Kind::invalidTensorShape,
                           "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got);
    error.text_ = stage;
    error.expected_ = expected;
    error.got_ = got;
    return error;
}

// notInitialized and emptyText carry no data: text() is empty and both counts stay 0.
Supertonic3Error Supertonic3Error::notInitialized() {
    return Supertonic3Error(Kind::notInitialized,
                            "Supertonic3 manager has not been initialized. Call initialize() first.");
}

Supertonic3Error Supertonic3Error::emptyText() {
    return Supertonic3Error(Kind::emptyText, "Supertonic3 received empty text after normalization.");
}

}  // namespace vokaline
