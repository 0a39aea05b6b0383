#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// A regular expression in ICU syntax (look-behind and look-ahead included;
// "\d" is any decimal digit, full-width ones too), compiled once and shared:
// every call makes its own matcher, so one expression may be used from several
// threads at once. Texts are UTF-8; a malformed sequence reads as U+FFFD.
// Positions are UTF-16 offsets, as ICU counts them.
class RegularExpression {
public:
    enum class Option { none, caseInsensitive };

    struct Match {
        std::int32_t start = 0;  // UTF-16 offsets of the whole match
        std::int32_t end = 0;
        // [0] the whole match, then each capture group in order; "" for a
        // group that took no part in the match.
        std::vector<std::string> groups;
    };

    // A replacement for one match (given its groups), or none to keep it as written.
    using Transform = std::function<std::optional<std::string>(const std::vector<std::string>& groups)>;

    // Throws std::invalid_argument naming the pattern when it does not compile.
    explicit RegularExpression(std::string_view pattern, Option option = Option::none);
    // The same, with none for a pattern that does not compile.
    static std::optional<RegularExpression> compiledOrNone(std::string_view pattern, Option option = Option::none);
    ~RegularExpression();
    RegularExpression(RegularExpression&&) noexcept;
    RegularExpression& operator=(RegularExpression&&) noexcept;

    // Every non-overlapping match, left to right.
    std::vector<Match> matches(std::string_view text) const;
    std::optional<Match> firstMatch(std::string_view text) const;

    // The text with every match replaced by the transform's answer (or kept as
    // written when it gives none). All matches are found in the original text
    // first, then the text is rebuilt left to right, so the result is the one
    // that replacing in place from the last match to the first would give.
    std::string replacingMatches(std::string_view text, const Transform& transform) const;

private:
    struct Compiled;
    std::unique_ptr<const Compiled> compiled_;
};

}  // namespace vokaline
