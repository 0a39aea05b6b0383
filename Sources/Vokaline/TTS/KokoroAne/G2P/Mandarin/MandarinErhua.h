#pragma once

#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <vector>

namespace vokaline::MandarinErhua {

// Folds every "er" syllable into the syllable before it (which then carries
// erhua) unless that one is itself "er" or empty; the folded syllable's tone
// is dropped. An "er" at the start stays a syllable of its own.
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

}  // namespace vokaline::MandarinErhua
