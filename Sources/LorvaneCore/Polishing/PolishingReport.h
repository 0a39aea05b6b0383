#pragma once

#include <cstdint>

namespace lorvane {

// What a polish did, paragraph by paragraph.
struct PolishingReport {
    int64_t chunksTotal = 0;
    int64_t chunksUnparsed = 0;  // answers without exactly the paragraphs sent
    int64_t segmentsTotal = 0;
    int64_t segmentsPolished = 0;
    int64_t segmentsRejected = 0;  // left recognised: unparsed chunks and paragraphs that changed too much

    bool everythingAccepted() const { return chunksUnparsed == 0 && segmentsRejected == 0; }
    friend bool operator==(const PolishingReport&, const PolishingReport&) = default;
};

}  // namespace lorvane
