#pragma once

#include <regex>
#include <string>
#include <vector>

namespace lorvane::testing {

// The words in Latin letters `text` holds once every piece of `allowed` (file
// names, operator names, "ONNX") is taken out of it: what a Russian text
// still says in English.
inline std::vector<std::string> latinWordsIn(std::string text, const std::vector<std::string>& allowed) {
    for (const std::string& piece : allowed)
        for (auto at = text.find(piece); !piece.empty() && at != std::string::npos; at = text.find(piece, at))
            text.erase(at, piece.size());
    static const std::regex word("[A-Za-z]+");
    std::vector<std::string> words;
    for (std::sregex_iterator match(text.begin(), text.end(), word), end; match != end; ++match)
        words.push_back(match->str());
    return words;
}

}  // namespace lorvane::testing
