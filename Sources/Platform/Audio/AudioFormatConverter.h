#pragma once

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Converts PCM audio from one format to another (sample type, layout, channel
// count and rate) in one pass. Several channels into one are averaged. Input is
// pulled through a callback; the resampler keeps its delay line between calls,
// and once the input reports its end the tail is flushed out.
class AudioFormatConverter {
public:
    enum class InputStatus { haveData, noDataNow, endOfStream };
    enum class OutputStatus { haveData, inputRanDry, endOfStream, error };
    enum class Quality {
        standard,  // the resampler's default settings
        veryHigh,  // soxr with 28 bits of precision
    };

    // Hands over the next input (in the input format) and sets the status; the
    // buffer only has to live until the callback is called again.
    using InputBlock = std::function<const PCMBuffer*(InputStatus& status)>;

    // Nothing when the formats are invalid or the resampler cannot be made.
    static std::unique_ptr<AudioFormatConverter> make(const AudioFormat& input, const AudioFormat& output,
                                                      Quality quality = Quality::standard);
    ~AudioFormatConverter();

    const AudioFormat& inputFormat() const { return input_; }
    const AudioFormat& outputFormat() const { return output_; }

    // Fills `output` (from frame 0, up to its capacity) and sets its frame length.
    // endOfStream: the input has ended and this call delivered the last frames
    // (possibly none). error: `error` says why.
    OutputStatus convert(PCMBuffer& output, std::string& error, const InputBlock& input);

private:
    struct State;
    AudioFormatConverter(const AudioFormat& input, const AudioFormat& output, std::unique_ptr<State> state);

    AudioFormat input_;
    AudioFormat output_;
    std::unique_ptr<State> state_;
};

}  // namespace platform
