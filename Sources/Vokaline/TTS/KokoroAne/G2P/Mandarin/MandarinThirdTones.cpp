/*
 * Raises all but the last syllable of each third-tone run within a range to tone 2.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinThirdTones.h"

namespace vokaline::MandarinThirdTones {

void raiseRuns(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t begin, std::size_t end) {
    for (std::size_t index = begin; index < end;) {
        if (syllables[index].tone != 3) {
            ++index;
            continue;
        }
        std::size_t runEnd = index;
        while (runEnd < end && syllables[runEnd].tone == 3) ++runEnd;
        // Tones 3,3,3,1 become 2,2,3,1; a lone 3 stays.
        for (std::size_t raised = index; raised + 1 < runEnd; ++raised) syllables[raised].tone = 2;
        index = runEnd;
    }
}

}  // namespace vokaline::MandarinThirdTones
