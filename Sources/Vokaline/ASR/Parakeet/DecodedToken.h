#pragma once

namespace vokaline {

// One decoded token as the chunked paths pass it around.
struct DecodedToken {
    int token = 0;      // vocabulary id
    int timestamp = 0;  // global encoder frame from the start of the audio (× 0.08 s)
    float confidence = 0;
    int duration = 0;  // encoder frames

    friend bool operator==(const DecodedToken&, const DecodedToken&) = default;
};

}  // namespace vokaline
