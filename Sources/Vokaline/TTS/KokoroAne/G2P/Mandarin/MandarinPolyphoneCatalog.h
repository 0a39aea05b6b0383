#pragma once

#include "Vokaline/Shared/TextMap.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {

// The polyphonic characters and their readings from "POLYPHONIC_CHARS.txt"
// (one "<character> <bopomofo label>" a line): the labels sorted by code point,
// whose order is the order of the g2pW model's scores, and each character's
// label indices in file order. Characters are kept in Unicode form C, labels
// byte for byte. An immutable value.
class MandarinPolyphoneCatalog {
public:
    class LoadError : public std::runtime_error {
    public:
        explicit LoadError(const std::string& detail)
            : std::runtime_error("POLYPHONIC_CHARS.txt parse error: " + detail) {}
    };

    // Throws LoadError for the first bad line.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Throws the platform's PosixError or DecodingError (not UTF-8), or LoadError.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& file);

    // The label indices of a character, or null when it is not listed.
    const std::vector<int>* candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(long long label) const;
    std::optional<std::string> bopomofoDigitForm(long long label) const;
    // The tone mark at the end of a label as a digit ("ㄏㄤˊ" → "ㄏㄤ2"); an
    // unmarked label is first tone ("ㄒㄧㄥ" → "ㄒㄧㄥ1"); "" stays "".
    static std::string toneDigitForm(std::string_view label);

    const std::vector<std::string>& chars() const { return chars_; }
    const std::vector<std::string>& labels() const { return labels_; }
    const TextMap<std::vector<int>>& candidatesByChar() const { return candidatesByChar_; }
    const TextMap<int>& charIndex() const { return charIndex_; }

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    TextMap<std::vector<int>> candidatesByChar_;
    TextMap<int> charIndex_;
};

}  // namespace vokaline
