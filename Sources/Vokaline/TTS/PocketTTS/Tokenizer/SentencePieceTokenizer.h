#pragma once

#include "Vokaline/Shared/TextMap.h"
#include "Vokaline/TTS/PocketTTS/Tokenizer/SentencePieceProto.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

private:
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
