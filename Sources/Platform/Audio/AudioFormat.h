#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class SampleType { float32, int16, int32 };

// A PCM format: rate, channels, sample type and layout (interleaved frames or
// one plane per channel).
struct AudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    SampleType sampleType = SampleType::float32;
    bool interleaved = false;

    // 32-bit float, one channel, not interleaved.
    static AudioFormat monoFloat(double sampleRate) { return {sampleRate, 1, SampleType::float32, false}; }

    // A finite positive rate and 1…64 channels.
    bool isValid() const;
    int bytesPerSample() const;
    // For example "2 ch, 44100.0 Hz, float32, deinterleaved".
    std::string description() const;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// How a stream of samples is laid out, as a sample buffer describes it.
struct AudioStreamDescription {
    double sampleRate = 0;
    int channelsPerFrame = 0;
    int bitsPerChannel = 0;
    bool isFloat = false;
    bool isNonInterleaved = false;
};

struct AudioFormatDescription {
    std::optional<AudioStreamDescription> streamDescription;
};

// The PCM format of a stream description: float 32, signed integer 16 or 32 bits;
// nothing for anything else or an invalid rate or channel count.
std::optional<AudioFormat> audioFormat(const AudioStreamDescription& description);

// A double as text in its shortest form that reads back the same, with ".0"
// added to whole numbers ("48000.0", "0.25", "1e+16", "nan", "inf").
std::string doubleText(double value);
// A float in its own shortest form, same rule (0.6f → "0.6", not "0.6000000238418579").
std::string doubleText(float value);

}  // namespace platform
