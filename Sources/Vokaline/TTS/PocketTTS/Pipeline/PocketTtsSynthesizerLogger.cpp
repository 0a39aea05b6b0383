/*
 * Gives the synthesizer one shared logger, built on the first call through a function-local
 * static.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.h"

namespace vokaline::PocketTtsSynthesizer {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

}  // namespace vokaline::PocketTtsSynthesizer
