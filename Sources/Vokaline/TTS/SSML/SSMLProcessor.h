#pragma once

#include "Vokaline/TTS/SSML/SSMLProcessingResult.h"

#include <string_view>

namespace vokaline::SSMLProcessor {

// The text a speech engine speaks for `text`: every phoneme element replaced
// by its inner text (and recorded as an override), every sub element by its
// alias, every say-as element by the say-as interpreter's words. Other markup,
// entity references and stray brackets stay as written. Text without "<"
// comes back unchanged; otherwise malformed UTF-8 reads as U+FFFD. Never fails.
SSMLProcessingResult process(std::string_view text);

}  // namespace vokaline::SSMLProcessor
