#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include "Platform/QuickNFCCheck.h"
#include "Platform/UnicodeText.h"
#include "Vokaline/Shared/PrefixNarrowing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unicode/utf8.h>
#include <utility>

namespace vokaline {

namespace {

constexpr std::string_view spaceMarker = "\u2581";

// Byte offsets where each scalar starts, with the text's size appended; a
// malformed byte counts as a scalar of its own.
std::vector<size_t> scalarStarts(std::string_view text) {
    std::vector<size_t> starts;
    starts.reserve(text.size() + 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t offset = 0; offset < length;) {
        starts.push_back(static_cast<size_t>(offset));
        U8_FWD_1(bytes, offset, length);
    }
    starts.push_back(text.size());
    return starts;
}

// For each scalar, how many scalars from it on form a text the form C quick
// check passes (so that every cut of them is its own form C); a malformed
// byte never does.
std::vector<size_t> quickNormalizedRuns(std::string_view text, const std::vector<size_t>& starts) {
    const size_t n = starts.size() - 1;
    std::vector<size_t> runs(n + 1, 0);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // From the end: a scalar starts a run when allowed; the run goes on through the next scalar's
    // unless that one is a mark ranked below this one.
    std::uint8_t nextClass = 0;
    for (size_t i = n; i-- > 0;) {
        auto offset = static_cast<std::int32_t>(starts[i]);
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        const platform::QuickNFCProperties properties =
            scalar < 0 ? platform::QuickNFCProperties{false, 0}
                       : platform::quickNFCProperties(static_cast<char32_t>(scalar));
        if (properties.allowed) {
            const bool joinsNext = !(nextClass != 0 && nextClass < properties.combiningClass);
            runs[i] = 1 + (joinsNext ? runs[i + 1] : 0);
        }
        nextClass = properties.combiningClass;
    }
    return runs;
}

// Whether every piece of the text is in form C as it stands: true when it
// holds only scalars below U+0300 and "▁". None of those has a decomposition
// that form C keeps apart or composes with a neighbour, so no cut of such a
// text needs normalising.
bool everyCutIsNormalized(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t offset = 0; offset < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0) return false;
        if (scalar >= 0x300 && scalar != 0x2581) return false;
    }
    return true;
}

std::int64_t scalarCount(std::string_view text) {
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::span<const std::uint8_t> modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
    pieceToId_.reserve(pieces_.size());
    for (size_t index = 0; index < pieces_.size(); ++index) {
        const std::string& text = pieces_[index].piece;
        pieceToId_.insert_or_assign(platform::normalizedNFC(text), static_cast<std::int64_t>(index));
        maxPieceLength_ = std::max(maxPieceLength_, scalarCount(text));
    }
    std::vector<std::pair<std::string, std::int64_t>> sorted(pieceToId_.begin(), pieceToId_.end());
    std::sort(sorted.begin(), sorted.end());
    sortedPieces_.reserve(sorted.size());
    sortedIds_.reserve(sorted.size());
    for (auto& [text, id] : sorted) {
        sortedPieces_.push_back(std::move(text));
        sortedIds_.push_back(id);
    }
}

std::optional<std::int64_t> SentencePieceTokenizer::pieceId(std::string_view text) const {
    return pieceId(text, platform::isNormalizedNFC(text));
}

std::optional<std::int64_t> SentencePieceTokenizer::pieceId(std::string_view text, bool normalized) const {
    // Text already in form C is looked up as it stands, without building a string.
    auto found = normalized ? pieceToId_.find(text) : pieceToId_.find(platform::normalizedNFC(text));
    if (found == pieceToId_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> SentencePieceTokenizer::cutId(std::string_view text, bool everyCutNormalized) const {
    return everyCutNormalized ? pieceId(text, true) : pieceId(text);
}

std::vector<std::int64_t> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    std::string marked;
    marked.reserve(text.size() * 3 + spaceMarker.size());
    marked.append(spaceMarker);
    for (char c : text) {
        if (c == ' ')
            marked.append(spaceMarker);
        else
            marked.push_back(c);
    }
    return viterbiDecode(marked, scalarStarts(marked), everyCutIsNormalized(marked));
}

std::vector<std::int64_t> SentencePieceTokenizer::viterbiDecode(std::string_view marked,
                                                                const std::vector<size_t>& starts,
                                                                bool everyCutNormalized) const {
    const size_t n = starts.size() - 1;
    if (n == 0) return {};
    constexpr float unreachable = -std::numeric_limits<float>::infinity();
    std::vector<float> best(n + 1, unreachable);
    std::vector<std::pair<std::int64_t, size_t>> back(n + 1, {0, 0});
    const std::vector<size_t> runs = everyCutNormalized ? std::vector<size_t>() : quickNormalizedRuns(marked, starts);
    best[0] = 0;
    const size_t longest = static_cast<size_t>(maxPieceLength_);
    for (size_t c = 0; c < n; ++c) {
        if (best[c] == unreachable || std::isnan(best[c])) continue;
        const size_t lengths = std::min(longest, n - c);
        const auto relax = [&](size_t length, std::int64_t id) {
            const float total = best[c] + pieces_[static_cast<size_t>(id)].score;
            if (total > best[c + length]) {
                best[c + length] = total;
                back[c + length] = {id, c};
            }
        };
        // Cuts the quick check vouches for are looked up as they stand, growing through the pieces that
        // start with them until none does; longer ones are normalised first.
        const size_t settled = everyCutNormalized ? lengths : std::min(lengths, runs[c]);
        for (size_t length = settled + 1; length <= lengths; ++length)
            if (const auto id = pieceId(marked.substr(starts[c], starts[c + length] - starts[c]))) relax(length, *id);
        PrefixNarrowing narrowing(sortedPieces_);
        for (size_t length = 1; length <= settled; ++length) {
            if (!narrowing.extend(marked.substr(starts[c + length - 1], starts[c + length] - starts[c + length - 1])))
                break;
            if (const auto index = narrowing.exact()) relax(length, sortedIds_[*index]);
        }
    }
    if (best[n] == unreachable || std::isnan(best[n])) return fallbackEncode(marked, starts, everyCutNormalized);
    std::vector<std::int64_t> ids;
    for (size_t position = n; position > 0; position = back[position].second) ids.push_back(back[position].first);
    std::reverse(ids.begin(), ids.end());
    return ids;
}

std::vector<std::int64_t> SentencePieceTokenizer::fallbackEncode(std::string_view marked,
                                                                 const std::vector<size_t>& starts,
                                                                 bool everyCutNormalized) const {
    std::vector<std::int64_t> ids;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        if (const auto id = cutId(marked.substr(starts[i], starts[i + 1] - starts[i]), everyCutNormalized))
            ids.push_back(*id);
    }
    return ids;
}

}  // namespace vokaline
