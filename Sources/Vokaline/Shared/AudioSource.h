#pragma once

#include <string>

namespace vokaline {

// The two kinds of live input of the streaming recognizers.
enum class AudioSource { microphone, system };

std::string caseName(AudioSource source);  // "microphone", "system"

}  // namespace vokaline
