#pragma once

#include "Vokaline/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"

#include <ostream>

namespace vokaline {

// GoogleTest prints a load error (in a failed expectation on an optional one) by its text.
inline void PrintTo(const PocketTtsConstantsLoader::LoadError& error, std::ostream* out) { *out << error.what(); }

}  // namespace vokaline
