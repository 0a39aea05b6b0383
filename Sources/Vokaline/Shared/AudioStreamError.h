#pragma once

#include <stdexcept>

namespace vokaline {

// Why an AudioStream could not be made. The cases have no texts of their own;
// the description is the generic one with the case's number.
class AudioStreamError : public std::runtime_error {
public:
    enum class Code { bufferTooSmall = 0, invalidChunkSkip = 1, invalidChunkDuration = 2 };

    explicit AudioStreamError(Code code);
    Code code() const { return code_; }

private:
    Code code_;
};

}  // namespace vokaline
