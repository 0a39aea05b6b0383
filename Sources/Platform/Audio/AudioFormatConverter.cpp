/*
 * Wraps one libswresample context and an output FIFO behind a pull interface. make builds both for
 * a fixed pair of formats. convert first empties the FIFO into the caller's buffer, then asks the
 * input callback for a block, converts it into the FIFO, and repeats until the buffer is full.
 * After the input ends, a single flush pushes the resampler's delayed tail into the FIFO.
 * endOfStream is reported once that tail has been read out.
 */
#include "Platform/Audio/AudioFormatConverter.h"

#include "Platform/Audio/Detail/SwrSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

struct AudioFormatConverter::State {
    swr::Context context;
    swr::Side inputSide{};
    swr::Side outputSide{};
    swr::Fifo fifo;
    std::vector<std::vector<uint8_t>> scratch;
    // Set when the callback reports the end or returns null; the next empty FIFO triggers the
    // flush.
    bool inputEnded = false;
    // The flush has run; nothing more enters the FIFO.
    bool flushed = false;
};

namespace {

// libswresample takes int rates, so 44100.5 or a rate beyond INT_MAX is refused.
bool hasIntegerRate(const AudioFormat& format) {
    return format.sampleRate == std::floor(format.sampleRate) && format.sampleRate <= std::numeric_limits<int>::max();
}

}  // namespace

AudioFormatConverter::AudioFormatConverter(const AudioFormat& input, const AudioFormat& output,
                                           std::unique_ptr<State> state)
    : input_(input), output_(output), state_(std::move(state)) {}

AudioFormatConverter::~AudioFormatConverter() = default;

std::unique_ptr<AudioFormatConverter> AudioFormatConverter::make(const AudioFormat& input, const AudioFormat& output,
                                                                 Quality quality) {
    if (!input.isValid() || !output.isValid() || !hasIntegerRate(input) || !hasIntegerRate(output)) return nullptr;
    auto state = std::make_unique<State>();
    state->inputSide = {input.channelCount, swr::sampleFormat(input), static_cast<int>(input.sampleRate)};
    state->outputSide = {output.channelCount, swr::sampleFormat(output), static_cast<int>(output.sampleRate)};
    std::string error;
    state->context =
        swr::makeContext(state->inputSide, state->outputSide,
                         quality == Quality::veryHigh ? swr::Quality::veryHigh : swr::Quality::standard, error);
    state->fifo.reset(av_audio_fifo_alloc(state->outputSide.format, output.channelCount, 4096));
    // make returns nothing without saying why; the resampler's error text is discarded.
    if (!state->context || !state->fifo) return nullptr;
    return std::unique_ptr<AudioFormatConverter>(new AudioFormatConverter(input, output, std::move(state)));
}

AudioFormatConverter::OutputStatus AudioFormatConverter::convert(PCMBuffer& output, std::string& error,
                                                                 const InputBlock& input) {
    State& s = *state_;
    output.setFrameLength(0);
    if (!(output.format() == output_)) {
        error = "The output buffer is not in the converter's output format";
        return OutputStatus::error;
    }
    // Bytes of one frame within one plane. Example: interleaved int16 stereo takes 4 bytes; planar
    // float takes 4 in each channel's plane.
    const int bytesPerFrame = output_.bytesPerSample() * (output_.interleaved ? output_.channelCount : 1);
    uint32_t length = 0;
    while (length < output.frameCapacity()) {
        const int queued = av_audio_fifo_size(s.fifo.get());
        if (queued > 0) {
            // Frames are written after the `length` already filled, in every plane.
            const int take = static_cast<int>(std::min<int64_t>(queued, output.frameCapacity() - length));
            std::vector<void*> planes(output.planeCount());
            for (int plane = 0; plane < output.planeCount(); ++plane)
                planes[plane] = output.plane(plane) + static_cast<size_t>(length) * bytesPerFrame;
            const int got = av_audio_fifo_read(s.fifo.get(), planes.data(), take);
            if (got < 0) {
                error = swr::errorText(got);
                return OutputStatus::error;
            }
            length += got;
            continue;
        }
        // Flushed and nothing queued: only the end remains.
        if (s.flushed) break;
        if (s.inputEnded) {
            const int status = swr::convertIntoFifo(s.context.get(), s.outputSide, nullptr, 0, s.fifo.get(), s.scratch);
            if (status < 0) {
                error = swr::errorText(status);
                return OutputStatus::error;
            }
            s.flushed = true;
            continue;
        }
        InputStatus status = InputStatus::haveData;
        const PCMBuffer* block = input(status);
        // The frames gathered so far are returned and the state is kept, so a later call resumes.
        // inputRanDry means none were gathered.
        if (status == InputStatus::noDataNow) {
            output.setFrameLength(length);
            return length > 0 ? OutputStatus::haveData : OutputStatus::inputRanDry;
        }
        if (status == InputStatus::endOfStream || !block) {
            s.inputEnded = true;
            continue;
        }
        if (!(block->format() == input_)) {
            error = "The input buffer is not in the converter's input format";
            return OutputStatus::error;
        }
        // An empty block is skipped and the callback is asked again.
        if (block->frameLength() == 0) continue;
        // In slices, so the resampler's scratch stays small however long the block.
        const int inputBytesPerFrame = input_.bytesPerSample() * (input_.interleaved ? input_.channelCount : 1);
        // Example: a 600000-frame block goes in as 262144, 262144 and 75712 frames.
        constexpr uint32_t slice = 1u << 18;
        std::vector<const uint8_t*> planes(block->planeCount());
        for (uint32_t offset = 0; offset < block->frameLength(); offset += slice) {
            const uint32_t frames = std::min(slice, block->frameLength() - offset);
            for (int plane = 0; plane < block->planeCount(); ++plane)
                planes[plane] = block->plane(plane) + static_cast<size_t>(offset) * inputBytesPerFrame;
            const int converted = swr::convertIntoFifo(s.context.get(), s.outputSide, planes.data(),
                                                       static_cast<int>(frames), s.fifo.get(), s.scratch);
            if (converted < 0) {
                error = swr::errorText(converted);
                return OutputStatus::error;
            }
        }
    }
    output.setFrameLength(length);
    // A full buffer that leaves frames queued returns haveData; the next call then delivers the
    // rest, or none, with endOfStream.
    if (s.flushed && av_audio_fifo_size(s.fifo.get()) == 0) return OutputStatus::endOfStream;
    return OutputStatus::haveData;
}

}  // namespace platform
