#pragma once

#include "LorvaneCore/Shared/TranscriptionLanguage.h"

#include <string>
#include <string_view>

namespace lorvane {

// Rewrites the speech model's "<unk>" marker (any letter case). In Russian and
// automatic-language text it stands for "ё" ("Ё" where a sentence starts); in
// every other language it is removed and the spacing around it tidied. A text
// without the marker comes back untouched.
struct SpeechModelTextRepair {
    static std::string apply(std::string_view text, TranscriptionLanguage language);
};

}  // namespace lorvane
