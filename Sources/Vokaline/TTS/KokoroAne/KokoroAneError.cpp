/*
 * Builds each KokoroAneError through a named factory. The factory composes the fixed English
 * message and stores the values the message came from in the matching fields. Fields a factory
 * does not set keep their defaults: empty text, path, expected and got, zero count and cap, and a
 * null underlying.
 */
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"

#include "Vokaline/Hub/Download/DownloadTypes.h"

namespace vokaline {

KokoroAneError KokoroAneError::modelNotLoaded(const std::string& name) {
    // The name goes both into the message and into text_, so callers can read it without parsing
    // what().
    KokoroAneError error(Kind::modelNotLoaded, "KokoroAne model '" + name + "' not loaded. Call initialize() first.");
    error.text_ = name;
    return error;
}

KokoroAneError KokoroAneError::downloadFailed(const std::string& reason) {
    KokoroAneError error(Kind::downloadFailed, "KokoroAne download failed: " + reason);
    error.text_ = reason;
    return error;
}

KokoroAneError KokoroAneError::vocabMissing(const std::filesystem::path& file) {
    KokoroAneError error(Kind::vocabMissing, "KokoroAne vocab.json not found at " + file.string() + ".");
    error.file_ = file;
    return error;
}

KokoroAneError KokoroAneError::vocabParseFailed(const std::filesystem::path& file, const std::string& reason) {
    KokoroAneError error(Kind::vocabParseFailed,
                         "KokoroAne vocab.json at " + file.string() + " is malformed: " + reason);
    error.file_ = file;
    error.text_ = reason;
    return error;
}

KokoroAneError KokoroAneError::voicePackMissing(const std::filesystem::path& file) {
    KokoroAneError error(Kind::voicePackMissing, "KokoroAne voice pack not found at " + file.string() + ".");
    error.file_ = file;
    return error;
}

KokoroAneError KokoroAneError::invalidVoicePack(const std::string& reason) {
    KokoroAneError error(Kind::invalidVoicePack, "KokoroAne voice pack is invalid: " + reason);
    error.text_ = reason;
    return error;
}

// The maximum in the message is the literal 510, the value of
// KokoroAneConstants::maxPhonemeLength; the actual count goes to count_.
KokoroAneError KokoroAneError::phonemeSequenceTooLong(std::int64_t count) {
    KokoroAneError error(Kind::phonemeSequenceTooLong,
                         "KokoroAne phoneme sequence has " + std::to_string(count) + " characters (max 510).");
    error.count_ = count;
    return error;
}

KokoroAneError KokoroAneError::inputProcessingFailed(const std::string& reason) {
    KokoroAneError error(Kind::inputProcessingFailed, "KokoroAne input processing failed: " + reason);
    error.text_ = reason;
    return error;
}

// have is stored in count_ and the limit in cap_, so here count() means frames rather than
// phonemes.
KokoroAneError KokoroAneError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
    KokoroAneError error(Kind::acousticFramesExceedCap, "KokoroAne PostAlbert produced T_a=" + std::to_string(have) +
                                                            " frames > MAX_FRAMES=" + std::to_string(cap) +
                                                            ". Chunk the input.");
    error.count_ = have;
    error.cap_ = cap;
    return error;
}

// The message ends with whatever describe returns for the underlying exception. The pointer itself
// is kept as well, so callers can rethrow it with std::rethrow_exception.
KokoroAneError KokoroAneError::predictionFailed(const std::string& stage, std::exception_ptr underlying) {
    KokoroAneError error(Kind::predictionFailed, "KokoroAne stage '" + stage + "' failed: " + describe(underlying));
    error.text_ = stage;
    error.underlying_ = std::move(underlying);
    return error;
}

// The stage goes to text_, and the two shapes go to expected_ and got_ as given.
KokoroAneError KokoroAneError::unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                     const std::string& got) {
    KokoroAneError error(
        Kind::unexpectedOutputShape,
        "KokoroAne stage '" + stage + "' returned unexpected shape (expected " + expected + ", got " + got + ").");
    error.text_ = stage;
    error.expected_ = expected;
    error.got_ = got;
    return error;
}

KokoroAneError KokoroAneError::audioConversionFailed(const std::string& reason) {
    KokoroAneError error(Kind::audioConversionFailed, "KokoroAne audio conversion failed: " + reason);
    error.text_ = reason;
    return error;
}

}  // namespace vokaline
