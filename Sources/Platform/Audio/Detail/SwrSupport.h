#pragma once

// libswresample glue shared by the audio file reader and the format converter.
// Included only by their .cpp files (it pulls in the FFmpeg headers).

#include "Platform/Audio/AudioFormat.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::swr {

struct ContextDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using Context = std::unique_ptr<SwrContext, ContextDeleter>;

struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using Fifo = std::unique_ptr<AVAudioFifo, FifoDeleter>;

std::string errorText(int code);
AVSampleFormat sampleFormat(const AudioFormat& format);

enum class Quality { standard, veryHigh };

struct Side {
    int channels;
    AVSampleFormat format;
    int rate;
};

// A context from one side to the other; several channels into one are the plain
// average of the channels. Nothing (and the reason in `error`) when it cannot be made.
Context makeContext(const Side& input, const Side& output, Quality quality, std::string& error);

// Converts `frames` input frames (nullptr: flush the resampler's tail) and appends
// what comes out to `fifo`. `scratch` is reused between calls. Returns the number
// of frames appended or a negative FFmpeg error.
int convertIntoFifo(SwrContext* context, const Side& output, const uint8_t* const* input, int frames, AVAudioFifo* fifo,
                    std::vector<std::vector<uint8_t>>& scratch);

}  // namespace platform::swr
