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

constexpr float unreachableScore = -std::numeric_limits<float>::infinity();

bool reachableScore(float score) { return score != unreachableScore && !std::isnan(score); }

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

void SentencePieceTokenizer::relaxFrom(Lattice lattice, std::string_view marked, const std::vector<size_t>& starts,
                                       size_t from, size_t shortest, size_t settled, size_t longest) const {
    if (!reachableScore(lattice.best[from])) return;
    const auto relax = [&](size_t length, std::int64_t id) {
        const float total = lattice.best[from] + pieces_[static_cast<size_t>(id)].score;
        if (total > lattice.best[from + length]) {
            lattice.best[from + length] = total;
            lattice.back[from + length] = {id, from};
        }
    };
    // Cuts the quick check vouches for are looked up as they stand, growing through the pieces that
    // start with them until none does; longer ones are normalised first.
    for (size_t length = std::max(settled, shortest) + 1; length <= longest; ++length)
        if (const auto id = pieceId(marked.substr(starts[from], starts[from + length] - starts[from])))
            relax(length, *id);
    PrefixNarrowing narrowing(sortedPieces_);
    for (size_t length = 1; length <= settled; ++length) {
        if (!narrowing.extend(
                marked.substr(starts[from + length - 1], starts[from + length] - starts[from + length - 1])))
            break;
        if (length <= shortest) continue;
        if (const auto index = narrowing.exact()) relax(length, sortedIds_[*index]);
    }
}

std::vector<std::int64_t> SentencePieceTokenizer::viterbiDecode(std::string_view marked,
                                                                const std::vector<size_t>& starts,
                                                                bool everyCutNormalized) const {
    const size_t n = starts.size() - 1;
    if (n == 0) return {};
    std::vector<float> best(n + 1, unreachableScore);
    std::vector<std::pair<std::int64_t, size_t>> back(n + 1, {0, 0});
    const std::vector<size_t> runs = everyCutNormalized ? std::vector<size_t>() : quickNormalizedRuns(marked, starts);
    best[0] = 0;
    const auto longest = static_cast<size_t>(maxPieceLength_);
    for (size_t c = 0; c < n; ++c) {
        const size_t lengths = std::min(longest, n - c);
        relaxFrom({best, back}, marked, starts, c, 0, everyCutNormalized ? lengths : std::min(lengths, runs[c]),
                  lengths);
    }
    if (!reachableScore(best[n])) return fallbackEncode(marked, starts, everyCutNormalized);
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

void SentencePieceTokenizer::RunningCount::reset(std::string_view text) {
    text_.clear();
    marked_.clear();
    starts_.clear();
    best_.clear();
    back_.clear();
    singleScalarPieces_ = 0;
    carried_ = true;
    append(text);
}

void SentencePieceTokenizer::RunningCount::append(std::string_view text) {
    if (text.empty()) return;
    text_.append(text);
    if (!carried_) return;
    const size_t appendedFrom = marked_.size();
    if (marked_.empty()) marked_.append(spaceMarker);
    for (char c : text) {
        if (c == ' ')
            marked_.append(spaceMarker);
        else
            marked_.push_back(c);
    }
    const std::string_view appended = std::string_view(marked_).substr(appendedFrom);
    if (!everyCutIsNormalized(appended)) {
        // Form C checks and the fallback then depend on the whole text: count it afresh from now on.
        carried_ = false;
        marked_ = std::string();
        starts_ = {};
        best_ = {};
        back_ = {};
        return;
    }
    const size_t before = starts_.empty() ? 0 : starts_.size() - 1;
    if (!starts_.empty()) starts_.pop_back();
    for (size_t offset : scalarStarts(appended)) starts_.push_back(appendedFrom + offset);
    const size_t n = starts_.size() - 1;
    best_.resize(n + 1, unreachableScore);
    back_.resize(n + 1, {0, 0});
    if (before == 0) best_[0] = 0;
    for (size_t i = before; i < n; ++i)
        if (tokenizer_->pieceId(std::string_view(marked_).substr(starts_[i], starts_[i + 1] - starts_[i]), true))
            ++singleScalarPieces_;

    // Positions before the old end offer only the pieces that reach past it; the new ones offer all theirs,
    // in the order a search of the whole text takes.
    const auto longest = static_cast<size_t>(tokenizer_->maxPieceLength_);
    for (size_t c = before > longest ? before - longest : 0; c < n; ++c) {
        const size_t lengths = std::min(longest, n - c);
        const size_t shortest = c < before ? before - c : 0;
        if (shortest < lengths) tokenizer_->relaxFrom({best_, back_}, marked_, starts_, c, shortest, lengths, lengths);
    }
}

std::int64_t SentencePieceTokenizer::RunningCount::count() const {
    if (!carried_) return static_cast<std::int64_t>(tokenizer_->encode(text_).size());
    if (starts_.empty()) return 0;
    const size_t n = starts_.size() - 1;
    if (!reachableScore(best_[n])) return singleScalarPieces_;
    std::int64_t pieces = 0;
    for (size_t position = n; position > 0; position = back_[position].second) ++pieces;
    return pieces;
}

}  // namespace vokaline
