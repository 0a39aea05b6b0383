#pragma once

#include "Vokaline/TTS/SSML/TtsPhoneticOverride.h"

#include <string>
#include <vector>

namespace vokaline {

// The spoken text of an SSML input and the pronunciations its phoneme
// elements fix, in ascending word order (equal indices: later in the text first).
struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;

    bool operator==(const SSMLProcessingResult&) const = default;
};

}  // namespace vokaline
