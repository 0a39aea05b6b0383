#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.h"

namespace vokaline::MandarinErhua {

void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    // From the end, so that each removal leaves the indices still to visit in place.
    for (auto index = static_cast<std::ptrdiff_t>(syllables.size()) - 1; index > 0;) {
        const auto& previous = syllables[static_cast<std::size_t>(index - 1)];
        if (syllables[static_cast<std::size_t>(index)].base == "er" && !previous.base.empty() &&
            previous.base != "er") {
            syllables[static_cast<std::size_t>(index - 1)].erhua = true;
            syllables.erase(syllables.begin() + index);
            index -= 2;
        } else {
            index -= 1;
        }
    }
}

}  // namespace vokaline::MandarinErhua
