#pragma once

#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <vector>

namespace vokaline::MandarinThirdTones {

// Within syllables [begin, end): each run of two or more third tones becomes
// second tones but for its last syllable.
void raiseRuns(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t begin, std::size_t end);

}  // namespace vokaline::MandarinThirdTones
