#pragma once

#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <vector>

// The tone changes of 不, 一 and runs of third tones, over a run of syllables
// without regard to word boundaries.
namespace vokaline::MandarinToneSandhi {

// bu4 before a fourth tone becomes bu2; yi1 becomes yi4 before tones 1–3 and
// yi2 before a fourth tone (each judged on the tones before the change); then
// every run of two or more third tones keeps tone 3 on its last syllable only.
// Fewer than two syllables are left alone.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

}  // namespace vokaline::MandarinToneSandhi
