/*
 * Applies the 不 and 一 rules to each adjacent pair of syllables, then passes the whole sequence to
 * MandarinThirdTones::raiseRuns.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.h"

#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinThirdTones.h"

namespace vokaline::MandarinToneSandhi {

void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    // Each pair is judged from this copy of the tones, taken before any change.
    std::vector<int> before;
    before.reserve(syllables.size());
    for (const auto& syllable : syllables) before.push_back(syllable.tone);
    for (std::size_t current = 1; current < syllables.size(); ++current) {
        auto& previous = syllables[current - 1];
        const int previousTone = before[current - 1];
        const int currentTone = before[current];
        if (previous.base == "bu" && previousTone == 4 && currentTone == 4) {
            previous.tone = 2;
        } else if (previous.base == "yi" && previousTone == 1) {
            if (currentTone >= 1 && currentTone <= 3)
                previous.tone = 4;
            else if (currentTone == 4)
                previous.tone = 2;
        }
    }
    // Third-tone runs are raised after the 不 and 一 changes, using the tones those changes
    // produced; "ni3 hao3" ends as "ni2 hao3".
    MandarinThirdTones::raiseRuns(syllables, 0, syllables.size());
}

}  // namespace vokaline::MandarinToneSandhi
