#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vokaline {

// Where, and how well, one keyword's CTC token ids can be read out of a matrix
// of per-frame natural-log probabilities (rows are frames, columns token
// classes, the blank one of them). A keyword-spotting form of the CTC Viterbi
// recursion: the keyword may start and end at any frame (the blank before it
// is free), blanks may separate its tokens, two equal neighbouring tokens need
// a blank frame between them, and a wildcard token (-1) matches any number of
// frames at no cost.
//
// Rows are read with bounds checks, so rows of any length work: a token id
// outside a row reads as unreachable (-MAX), a blank id outside it as free (0).
// NaN values never make a peak. Pure functions; nothing here fails.
struct CtcDPAlgorithm {
    CtcDPAlgorithm() = delete;

    // A rows × columns table stored row by row.
    template <class Value>
    struct Table {
        int64_t rows = 0;
        int64_t columns = 0;
        std::vector<Value> cells;

        Table() = default;
        Table(int64_t rows, int64_t columns, Value initial)
            : rows(rows), columns(columns), cells(static_cast<size_t>(rows * columns), initial) {}
        Value& operator()(int64_t row, int64_t column) { return cells[static_cast<size_t>(row * columns + column)]; }
        const Value& operator()(int64_t row, int64_t column) const {
            return cells[static_cast<size_t>(row * columns + column)];
        }
    };

    // (T + 1) × (N + 1) tables for T frames and N tokens. Row t: after the
    // first t frames; column i: the first i keyword tokens read.
    struct DPTable {
        Table<float> dp;           // best alignment score; -MAX when unreachable; column 0 is 0
        Table<int64_t> backtrack;  // frame of the first keyword token (inclusive)
        Table<int64_t> lastMatch;  // one past the last frame spent on a keyword token
    };

    struct Detection {
        float score;         // alignment score divided by the non-wildcard token count (1 when none)
        int64_t startFrame;  // inclusive
        int64_t endFrame;    // exclusive

        bool operator==(const Detection&) const = default;
    };

    // The tables for `keywordTokens` over `logProbs`. Ties between the ways
    // into a state go to staying, then moving on, then skipping a blank; a
    // state whose best way in is at or below -MAX/2 stays unreachable. With
    // no frames the tables have row 0 only.
    static DPTable fillDPTable(std::span<const std::vector<float>> logProbs, const std::vector<int64_t>& keywordTokens,
                               int64_t blankId);

    // The number of tokens that are not wildcards.
    static int64_t nonWildcardCount(const std::vector<int64_t>& keywordTokens);

    // Every local peak of the normalised score of the whole keyword (the last
    // row of a run of equal values) at or above `minScore`; without a peak the
    // best row (the earliest of equal ones) when it reaches `minScore`. With
    // `mergeOverlap` detections are ordered by start frame and those whose
    // spans touch or overlap become one (the greater score, the start of the
    // strictly greater score, the later end); otherwise they are in row order.
    // Empty without tokens, without frames or with fewer frames than tokens.
    static std::vector<Detection> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                                      const std::vector<int64_t>& keywordTokens, float minScore,
                                                      bool mergeOverlap, int64_t blankId);
};

}  // namespace vokaline
