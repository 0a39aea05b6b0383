#pragma once

#include "Vokaline/Shared/TextMap.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceProto.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vokaline {

// Segments text into the pieces of a SentencePiece unigram vocabulary with a
// Viterbi search for the highest total score. Immutable once built, so one
// tokenizer serves any number of threads without locking.
class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseError for malformed model data.
    explicit SentencePieceTokenizer(std::span<const std::uint8_t> modelData);

    // The ids of the text's pieces, possibly none; never fails. Every space
    // becomes "▁" and one "▁" goes in front; nothing else is changed. Text no
    // segmentation covers is encoded one scalar at a time, dropping scalars
    // that have no piece of their own.
    std::vector<std::int64_t> encode(std::string_view text) const;

    // The vocabulary in file order; a piece's id is its index.
    const std::vector<SentencePieceProto::Piece>& pieces() const noexcept { return pieces_; }
    // The id of the piece with this text (up to canonical equivalence); the
    // highest index when several pieces share it.
    std::optional<std::int64_t> pieceId(std::string_view text) const;
    // The most Unicode scalars in any piece's text (0 for an empty vocabulary).
    std::int64_t maxPieceLength() const noexcept { return maxPieceLength_; }

    // The number of pieces of a text that grows at its end: count() is always
    // encode(text).size(), but the search over what was there before an append
    // is carried on rather than made again, so growing a text word by word
    // costs about one search over it instead of one per word. A text holding
    // scalars from U+0300 on (other than "▁") or malformed UTF-8 is searched
    // afresh at each count. Keeps a reference to the tokenizer.
    class RunningCount {
    public:
        explicit RunningCount(const SentencePieceTokenizer& tokenizer) : tokenizer_(&tokenizer) {}

        // Starts again from `text`.
        void reset(std::string_view text);
        void append(std::string_view text);
        std::int64_t count() const;

    private:
        const SentencePieceTokenizer* tokenizer_;
        std::string text_;
        // The text as the search reads it ("▁" in front, every space a "▁"), each scalar's offset in it and
        // its size last, and the search's positions; empty once the text is searched afresh at each count.
        std::string marked_;
        std::vector<size_t> starts_;
        std::vector<float> best_;
        std::vector<std::pair<std::int64_t, size_t>> back_;
        // Scalars with a piece of their own, the count when no segmentation covers the text.
        std::int64_t singleScalarPieces_ = 0;
        bool carried_ = true;
    };

private:
    // The best score found so far for reaching each scalar position, with the piece and the position it
    // came from.
    struct Lattice {
        std::vector<float>& best;
        std::vector<std::pair<std::int64_t, size_t>>& back;
    };
    // Offers, from scalar position `from`, the pieces of more than `shortest` and at most `longest`
    // scalars; cuts of up to `settled` scalars are known to be in form C as they stand.
    void relaxFrom(Lattice lattice, std::string_view marked, const std::vector<size_t>& starts, size_t from,
                   size_t shortest, size_t settled, size_t longest) const;
    // everyCutNormalized: the marked text is such that any cut of it is in form C already.
    std::vector<std::int64_t> viterbiDecode(std::string_view marked, const std::vector<size_t>& scalarStarts,
                                            bool everyCutNormalized) const;
    std::vector<std::int64_t> fallbackEncode(std::string_view marked, const std::vector<size_t>& scalarStarts,
                                             bool everyCutNormalized) const;
    std::optional<std::int64_t> pieceId(std::string_view text, bool normalized) const;
    std::optional<std::int64_t> cutId(std::string_view text, bool everyCutNormalized) const;

    std::vector<SentencePieceProto::Piece> pieces_;
    // Keyed by the form C of each piece's text.
    TextMap<std::int64_t> pieceToId_;
    // The same keys in byte order, with their ids, for walking the pieces a text starts with.
    std::vector<std::string> sortedPieces_;
    std::vector<std::int64_t> sortedIds_;
    std::int64_t maxPieceLength_ = 0;
};

}  // namespace vokaline
