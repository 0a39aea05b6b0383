/*
 * Parses the polyphonic-character list into a sorted label table, a character index and the label
 * candidates of each character. The constructor makes two passes. The first splits lines, skips
 * blanks and '#' comments, checks each line, collects labels into a set and records characters in
 * first-seen order. The second pass runs once labels_ is sorted, and turns each recorded reading
 * into its position in labels_. Lookups normalize the character to form C, and label indices are
 * range-checked before use.
 */
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"

#include "Platform/Files/FileContents.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/UTF8Validation.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/PieceText.h"
#include "Vokaline/TTS/Shared/TtsFileLimits.h"

#include <algorithm>
#include <set>

namespace vokaline {

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> readings;  // character, label in file order
    std::set<std::string> labelSet;
    for (std::size_t position = 0; position < text.size();) {
        // Both \r and \n end a line, so a \r\n pair leaves an empty line between them, which the
        // blank check skips. The last line needs no terminator.
        const std::size_t breakAt = std::min(text.find_first_of("\r\n", position), text.size());
        const std::string_view trimmed = trimmingSpacesAndTabs(text.substr(position, breakAt - position));
        // After the final line this moves past text.size(), which ends the loop.
        position = breakAt + 1;
        if (trimmed.empty() || trimmed.front() == '#') continue;
        const std::size_t separator = trimmed.find_first_of(" \t");
        if (separator == std::string_view::npos)
            throw LoadError("expected '<hanzi><sep><bopomofo>', got '" + std::string(trimmed) + "'");
        const std::string_view column = trimmed.substr(0, separator);
        if (platform::characterCount(column) != 1)
            throw LoadError("expected single hanzi in column 1, got '" + std::string(column) + "'");
        // The label is everything after the first space or tab, trimmed, so any inner spaces stay
        // in it.
        std::string label(trimmingSpacesAndTabs(trimmed.substr(separator + 1)));
        std::string character = platform::normalizedNFC(column);
        // Only the first appearance of a character gets an index, so chars_ holds each character
        // once, in first-seen order.
        if (charIndex_.emplace(character, static_cast<int>(chars_.size())).second) chars_.push_back(character);
        labelSet.insert(label);
        readings.emplace_back(std::move(character), std::move(label));
    }
    labels_.assign(labelSet.begin(), labelSet.end());  // byte order of UTF-8 is code-point order
    for (const auto& [character, label] : readings) {
        // Every label is in labels_, so lower_bound finds its exact position. For example, labels
        // {"p","q"} give "q" the index 1.
        const int index = static_cast<int>(std::lower_bound(labels_.begin(), labels_.end(), label) - labels_.begin());
        auto& list = candidatesByChar_[character];
        // A repeated line for the same character and label adds no second index.
        if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
    }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& file) {
    const std::string text = platform::readFileContents(file, TtsFileLimits::maximumReadSize);
    // The whole file is checked as UTF-8 before any line is parsed.
    if (!platform::isValidUTF8(text)) throw platform::DecodingError("", file.string() + " is not valid UTF-8");
    return MandarinPolyphoneCatalog(text);
}

const std::vector<int>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    const auto found = candidatesByChar_.find(platform::normalizedNFC(character));
    return found == candidatesByChar_.end() ? nullptr : &found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(long long label) const {
    // Any index outside 0 … labels_.size()-1, negative ones included, gives no label.
    if (label < 0 || label >= static_cast<long long>(labels_.size())) return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(long long label) const {
    const auto text = bopomofo(label);
    if (!text) return std::nullopt;
    return toneDigitForm(*text);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view label) {
    if (label.empty()) return {};
    // Only the final character is inspected. For "ㄇㄚ˙" it is the dot, so the result is "ㄇㄚ5".
    const std::string last(platform::characterSuffix(label, 1));
    const std::string head(label.substr(0, label.size() - last.size()));
    if (last == "\u02CA") return head + "2";
    if (last == "\u02C7") return head + "3";
    if (last == "\u02CB") return head + "4";
    if (last == "\u02D9") return head + "5";
    return std::string(label) + "1";
}

}  // namespace vokaline
