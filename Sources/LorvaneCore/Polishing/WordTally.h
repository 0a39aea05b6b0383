#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane {

// How far an edited text strays from the text sent, word by word: words of the
// original missing from the edit (each occurrence used once) are lost, what
// is left of the edit's words is added. Words are compared in their
// comparison form, split at every scalar that is not a letter, mark or digit.
struct WordTally {
    size_t lost = 0;
    size_t added = 0;
    size_t total = 0;  // the original's words

    static WordTally of(std::string_view original, std::string_view candidate);
    static std::vector<std::string> normalizedWords(std::string_view text);

    // Shares of `total`, as doubles; `alwaysAllowed` lost or added words pass whatever the share.
    bool withinLimits(double maxLostFraction, double maxAddedFraction, size_t alwaysAllowed) const;

    friend bool operator==(const WordTally&, const WordTally&) = default;
};

}  // namespace lorvane
