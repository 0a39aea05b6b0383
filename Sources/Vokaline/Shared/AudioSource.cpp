/*
 * Names an AudioSource for text output.
 */
#include "Vokaline/Shared/AudioSource.h"

namespace vokaline {

// Any value other than microphone is named "system".
std::string caseName(AudioSource source) { return source == AudioSource::microphone ? "microphone" : "system"; }

}  // namespace vokaline
