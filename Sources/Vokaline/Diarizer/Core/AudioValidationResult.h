#pragma once

#include <string>
#include <vector>

namespace vokaline {

// The outcome of checking a stretch of audio before diarizing it.
struct AudioValidationResult {
    bool isValid = false;             // no issue was found
    float durationSeconds = 0;        // length of the examined audio
    std::vector<std::string> issues;  // one readable text per problem, in the order found

    friend bool operator==(const AudioValidationResult&, const AudioValidationResult&) = default;
};

}  // namespace vokaline
