/*
 * Validates and describes PCM formats, maps a stream description onto one of the three sample
 * types, and prints doubles and floats in their shortest round-trip text.
 */
#include "Platform/Audio/AudioFormat.h"

#include <charconv>
#include <cmath>

namespace platform {

bool AudioFormat::isValid() const {
    return std::isfinite(sampleRate) && sampleRate > 0 && channelCount >= 1 && channelCount <= 64;
}

// int16 takes 2 bytes; float32 and int32 take 4.
int AudioFormat::bytesPerSample() const { return sampleType == SampleType::int16 ? 2 : 4; }

std::string AudioFormat::description() const {
    const char* type = sampleType == SampleType::float32 ? "float32"
                       : sampleType == SampleType::int16 ? "int16"
                                                         : "int32";
    return std::to_string(channelCount) + " ch, " + doubleText(sampleRate) + " Hz, " + type + ", " +
           (interleaved ? "interleaved" : "deinterleaved");
}

// The layout comes from isNonInterleaved; anything other than 32-bit float, 16-bit or 32-bit
// integer is refused, 24-bit integer for example.
std::optional<AudioFormat> audioFormat(const AudioStreamDescription& description) {
    AudioFormat format{description.sampleRate, description.channelsPerFrame, SampleType::float32,
                       !description.isNonInterleaved};
    if (description.isFloat && description.bitsPerChannel == 32)
        format.sampleType = SampleType::float32;
    else if (!description.isFloat && description.bitsPerChannel == 16)
        format.sampleType = SampleType::int16;
    else if (!description.isFloat && description.bitsPerChannel == 32)
        format.sampleType = SampleType::int32;
    else
        return std::nullopt;
    if (!format.isValid()) return std::nullopt;
    return format;
}

namespace {

// A template, so that a float is printed in float's own shortest form rather than widened to
// double first.
template <class Number>
std::string shortestText(Number value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string written(text, result.ptr);
    // "48000" gains ".0", while "0.25" and "1e+16" already show they are not integers. "nan" and
    // "inf" are left as they are.
    if (std::isfinite(value) && written.find_first_of(".e") == std::string::npos) written += ".0";
    return written;
}

}  // namespace

std::string doubleText(double value) { return shortestText(value); }

std::string doubleText(float value) { return shortestText(value); }

}  // namespace platform
