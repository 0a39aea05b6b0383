#pragma once

#include "Vokaline/TTS/PocketTTS/PocketTtsLanguage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline::PocketTtsSynthesizer {

// A chunk's text as the model reads it, and how many frames to let the model
// run once it signals the end of speech.
struct NormalizedText {
    std::string text;
    std::int64_t framesAfterEos = 0;
    friend bool operator==(const NormalizedText&, const NormalizedText&) = default;
};

// Prepares a chunk for the model: white space collapsed to single spaces,
// typographic quotes straightened and, at the start of a sentence, trailing
// clause separators dropped, the first letter capitalised and a full stop
// added. Texts of at most four words start a sentence with eight spaces and
// get three frames after the end of speech; everything else gets one.
// Malformed UTF-8 reads as U+FFFD.
NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);

// The frame limit of a chunk: one second per word plus two, at 12.5 frames a
// second; never below 25.
std::int64_t estimateMaxFrames(std::string_view text);

// Curly single and double quotes made straight; for French also the
// guillemets, and the no-break spaces made plain spaces.
std::string straighteningQuotes(std::string_view text, PocketTtsLanguage language);

// The pieces between U+0020 spaces, empty pieces dropped (other white space
// stays inside the pieces).
std::vector<std::string_view> wordsBetweenSpaces(std::string_view text);

}  // namespace vokaline::PocketTtsSynthesizer
