#pragma once

#include <exception>
#include <string>

namespace lorvane {

// Why the offline diarizer could not take a recording, in the interface
// language (platform::descriptionLanguage()): the speech package's accounts
// of audio the speaker embedding cannot take and of a recording with no
// speech worded anew, any other error's own localized description.
std::string diarizerAudioFaultText(const std::exception& error);

}  // namespace lorvane
