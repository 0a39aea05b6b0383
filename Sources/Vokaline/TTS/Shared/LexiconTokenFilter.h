#pragma once

#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/TextMap.h"

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace vokaline {

// Which phoneme tokens the synthesizer can voice, compared in form C;
// remembers each token it has judged, since a lexicon repeats a few dozen
// tokens endlessly.
class LexiconTokenFilter {
public:
    explicit LexiconTokenFilter(const std::set<std::string>& allowed) {
        for (const std::string& token : allowed) allowed_.insert(platform::normalizedNFC(token));
    }

    bool allows(std::string_view token) {
        const auto known = judged_.find(token);
        if (known != judged_.end()) return known->second;
        const bool allowed = allowed_.contains(platform::normalizedNFC(token));
        judged_.emplace(token, allowed);
        return allowed;
    }

private:
    std::set<std::string, std::less<>> allowed_;
    TextMap<bool> judged_;
};

}  // namespace vokaline
