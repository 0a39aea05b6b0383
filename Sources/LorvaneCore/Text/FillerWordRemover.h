#pragma once

#include <string>
#include <string_view>

namespace lorvane {

// Removes hesitation sounds (um, uh, ah, er, erm, hm, in any letter case, with
// repeated final letters) from recognised text, then mends what the removal
// leaves: runs of commas, marks after a sentence end, blanks before marks,
// runs of white space, marks at the very start, and a capital letter lost with
// a filler that began a sentence. A filler counts only as a word of its own:
// no letter, digit, apostrophe or hyphen may touch it. A text without fillers
// comes back byte for byte.
struct FillerWordRemover {
    struct Result {
        std::string text;
        int removedCount = 0;  // fillers found, however much the mending removed
        friend bool operator==(const Result&, const Result&) = default;
    };

    static Result apply(std::string_view text);
};

}  // namespace lorvane
