#pragma once

#include <cstddef>

namespace vokaline {

// One aligned run of two sequences.
struct SequenceMatch {
    size_t leftStartIndex = 0;   // where it begins in the left (previous) sequence
    size_t rightStartIndex = 0;  // where it begins in the right (current) sequence
    size_t length = 0;           // aligned elements

    friend bool operator==(const SequenceMatch&, const SequenceMatch&) = default;
};

}  // namespace vokaline
