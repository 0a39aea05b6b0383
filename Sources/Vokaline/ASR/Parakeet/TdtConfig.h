#pragma once

#include <vector>

namespace vokaline {

// Settings of the token-and-duration transducer decoder.
struct TdtConfig {
    bool includeTokenDuration = true;                 // not consulted: durations are always used
    int maxSymbolsPerStep = 10;                       // tokens on one frame before decoding is forced ahead; tail steps
    std::vector<int> durationBins = {0, 1, 2, 3, 4};  // frames advanced per predicted duration class
    int blankId = 8192;
    int boundarySearchFrames = 20;  // leading current positions the seam de-duplication tries
    int maxTokensPerChunk = 150;    // decoding of a window stops past this many tokens
    int consecutiveBlankLimit = 5;  // blanks in a row that end the end-of-audio tail search

    static const TdtConfig& defaultConfig();

    friend bool operator==(const TdtConfig&, const TdtConfig&) = default;
};

}  // namespace vokaline
