/*
 * Helpers over libswresample and the libav FIFO: error codes as text, AudioFormat as
 * AVSampleFormat, building a configured resampler, and running one conversion or flush into a FIFO
 * through scratch planes that are reused between calls.
 */
#include "Platform/Audio/Detail/SwrSupport.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace platform::swr {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

AVSampleFormat sampleFormat(const AudioFormat& format) {
    switch (format.sampleType) {
        case SampleType::float32: return format.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
        case SampleType::int16: return format.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
        case SampleType::int32: return format.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
    }
    // Reached only for a value outside the three sample types.
    return AV_SAMPLE_FMT_NONE;
}

Context makeContext(const Side& input, const Side& output, Quality quality, std::string& error) {
    AVChannelLayout inputLayout{};
    AVChannelLayout outputLayout{};
    // Default layouts by count give both sides the same channel order when their counts match.
    av_channel_layout_default(&inputLayout, input.channels);
    av_channel_layout_default(&outputLayout, output.channels);
    SwrContext* raw = nullptr;
    int status = swr_alloc_set_opts2(&raw, &outputLayout, output.format, output.rate, &inputLayout, input.format,
                                     input.rate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&outputLayout);
    // Wrapped at once, so every early return frees the context.
    Context context(raw);
    if (status < 0 || !context) {
        error = errorText(status < 0 ? status : AVERROR(ENOMEM));
        return nullptr;
    }
    // The soxr settings apply only when the rates differ; otherwise nothing is resampled.
    if (quality == Quality::veryHigh && input.rate != output.rate) {
        av_opt_set(context.get(), "resampler", "soxr", 0);
        av_opt_set_int(context.get(), "precision", 28, 0);
        // A pass band flat to within float rounding up to 95% of the lower
        // Nyquist frequency, falling to the stop band at that frequency, so
        // that nothing above it folds back. The resampler's default rolls off
        // from 91% and bends the band below by up to hundredths of a dB.
        av_opt_set_int(context.get(), "cheby", 1, 0);
        av_opt_set_double(context.get(), "cutoff", 0.95, 0);
    }
    // Example: four channels each weigh 0.25, so a full-scale signal in all four stays full scale
    // in the mono output.
    if (output.channels == 1 && input.channels > 1) {
        std::vector<double> matrix(input.channels, 1.0 / input.channels);
        if ((status = swr_set_matrix(context.get(), matrix.data(), input.channels)) < 0) {
            error = errorText(status);
            return nullptr;
        }
    }
    if ((status = swr_init(context.get())) < 0) {
        error = errorText(status);
        return nullptr;
    }
    return context;
}

int convertIntoFifo(SwrContext* context, const Side& output, const uint8_t* const* input, int frames, AVAudioFifo* fifo,
                    std::vector<std::vector<uint8_t>>& scratch) {
    int total = 0;
    for (;;) {
        // An upper bound on the output for this input plus what the resampler holds; a flush
        // passes 0 frames.
        const int room = swr_get_out_samples(context, input ? frames : 0);
        if (room < 0) return room;
        const int capacity = room + 64;
        const bool planar = av_sample_fmt_is_planar(output.format);
        const int planes = planar ? output.channels : 1;
        // Example: room 1000 for planar stereo float gives 1064 frames × 4 bytes = 4256 bytes per
        // plane.
        const size_t bytes =
            static_cast<size_t>(capacity) * av_get_bytes_per_sample(output.format) * (planar ? 1 : output.channels);
        scratch.resize(planes);
        std::vector<uint8_t*> pointers(planes);
        for (int plane = 0; plane < planes; ++plane) {
            // Scratch planes only grow, so steady conversion stops allocating.
            if (scratch[plane].size() < bytes) scratch[plane].resize(bytes);
            pointers[plane] = scratch[plane].data();
        }
        const int produced = swr_convert(context, pointers.data(), capacity,
                                         input ? const_cast<const uint8_t**>(input) : nullptr, input ? frames : 0);
        if (produced < 0) return produced;
        if (produced > 0) {
            const int written = av_audio_fifo_write(fifo, reinterpret_cast<void**>(pointers.data()), produced);
            // A short write is reported as ENOMEM.
            if (written < produced) return written < 0 ? written : AVERROR(ENOMEM);
            total += produced;
        }
        // Input is consumed in one call; a flush repeats until the tail is out.
        if (input || produced == 0) return total;
    }
}

}  // namespace platform::swr
