#pragma once

namespace vokaline {

// The two kinds of live input of the streaming recognizers.
enum class AudioSource { microphone, system };

}  // namespace vokaline
