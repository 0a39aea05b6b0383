/*
 * Decodes the best audio stream of a local file with libavformat and libavcodec and hands it out
 * as planar float32 frames at the file's own rate and channel count. The constructor opens the
 * container, the decoder and a frame FIFO. State::fill pulls packets, decodes frames and, through
 * queueFrame, resamples them into the FIFO until enough frames wait. read copies from the FIFO
 * into the caller's buffer. seek either drains frames forward or rewinds to the first packet and
 * decodes forward again, so position counts frames taken from the FIFO since the start.
 */
#include "Platform/Audio/AudioFile.h"

#include "Platform/Audio/Detail/SwrSupport.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/PosixError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <mutex>

namespace platform {

// Owns every libav object of one open file. The destructor frees each of them, and the libav free
// calls accept null, so a constructor that throws part-way through still releases whatever it had
// made.
struct AudioFile::State {
    std::string fileName;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AudioFormat processingFormat;
    // Frames at the decoder's rate; it stays 0 when neither the stream nor the container reports a
    // duration.
    int64_t length = 0;
    // Frames handed out by read or skipped by seek, counted from the first decoded frame.
    int64_t position = 0;
    swr::Side output{};
    swr::Context resampler;
    // The input side the current resampler was built for; each decoded frame is compared with it.
    swr::Side resamplerInput{};
    swr::Fifo fifo;
    std::vector<std::vector<uint8_t>> scratch;
    // Set once av_read_frame reports the end; from then on the decoder is sent the null packet
    // that makes it drain.
    bool demuxerEnded = false;
    // Set once the decoder returns EOF and the resampler's tail is flushed; fill then does nothing
    // more.
    bool decoderDrained = false;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    [[noreturn]] void fail(AudioFileError::Operation operation, int code) const {
        throw AudioFileError(operation, fileName, swr::errorText(code));
    }

    // Converts the decoded frame into the processing format and queues it.
    void queueFrame() {
        const swr::Side input{frame->ch_layout.nb_channels, static_cast<AVSampleFormat>(frame->format),
                              frame->sample_rate};
        // A frame whose rate, sample format or channel count differs from the last one gets a new
        // resampler. Its output side stays at the rate and channel count the file was opened with.
        if (!resampler || input.channels != resamplerInput.channels || input.format != resamplerInput.format ||
            input.rate != resamplerInput.rate) {
            std::string error;
            resampler = swr::makeContext(input, output, swr::Quality::standard, error);
            if (!resampler) throw AudioFileError(AudioFileError::Operation::read, fileName, error);
            resamplerInput = input;
        }
        const int status =
            swr::convertIntoFifo(resampler.get(), output, frame->extended_data, frame->nb_samples, fifo.get(), scratch);
        if (status < 0) fail(AudioFileError::Operation::read, status);
    }

    // Decodes until at least `wanted` frames are queued or the file ends.
    void fill(int wanted) {
        // Each pass first asks the decoder for a frame. Only on EAGAIN is it fed, with the next
        // packet or with the drain request.
        while (av_audio_fifo_size(fifo.get()) < wanted && !decoderDrained) {
            int status = avcodec_receive_frame(codec, frame);
            if (status == 0) {
                queueFrame();
                av_frame_unref(frame);
                continue;
            }
            if (status == AVERROR_EOF) {
                decoderDrained = true;
                if (resampler) {
                    status = swr::convertIntoFifo(resampler.get(), output, nullptr, 0, fifo.get(), scratch);
                    if (status < 0) fail(AudioFileError::Operation::read, status);
                }
                break;
            }
            if (status != AVERROR(EAGAIN)) fail(AudioFileError::Operation::read, status);
            if (demuxerEnded) {
                // Sending the null packet again returns AVERROR_EOF, which is accepted, so
                // repeated passes while draining are harmless.
                if ((status = avcodec_send_packet(codec, nullptr)) < 0 && status != AVERROR_EOF)
                    fail(AudioFileError::Operation::read, status);
                continue;
            }
            status = av_read_frame(format, packet);
            if (status == AVERROR_EOF) {
                demuxerEnded = true;
                continue;
            }
            if (status < 0) fail(AudioFileError::Operation::read, status);
            // Packets of other streams (video, other audio) are discarded unsent. Status keeps
            // av_read_frame's non-negative result, so the check below passes.
            if (packet->stream_index == streamIndex) status = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (status < 0 && status != AVERROR(EAGAIN)) fail(AudioFileError::Operation::read, status);
        }
    }
};

AudioFile::AudioFile(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
    // Errors reach the caller as AudioFileError; the libraries' own chatter is not wanted.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    State& s = *state_;
    // Only the last path component goes into errors.
    s.fileName = path.filename().string();
    const auto failOpen = [&](int code) { s.fail(AudioFileError::Operation::open, code); };

    // A named pipe with no writer would block the decoder's open for ever: like
    // every reader, the decoder gets regular files only.
    try {
        requireRegularFile(path);
    } catch (const PosixError& error) {
        throw AudioFileError(AudioFileError::Operation::open, s.fileName, error.what());
    }
    // The path is always a local file: a name such as "pipe:0" or "http:x" must
    // not select another protocol, and nothing the file refers to is fetched.
    const std::string url = "file:" + path.string();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int status = avformat_open_input(&s.format, url.c_str(), nullptr, &options);
    // The dictionary is freed whether or not the open succeeded.
    av_dict_free(&options);
    if (status < 0) failOpen(status);
    if ((status = avformat_find_stream_info(s.format, nullptr)) < 0) failOpen(status);
    const AVCodec* decoder = nullptr;
    // With no audio stream, or no decoder for it, the negative code becomes the open error's
    // reason.
    s.streamIndex = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (s.streamIndex < 0) failOpen(s.streamIndex);
    const AVStream* stream = s.format->streams[s.streamIndex];
    s.codec = avcodec_alloc_context3(decoder);
    if (!s.codec) failOpen(AVERROR(ENOMEM));
    if ((status = avcodec_parameters_to_context(s.codec, stream->codecpar)) < 0) failOpen(status);
    if ((status = avcodec_open2(s.codec, decoder, nullptr)) < 0) failOpen(status);

    const int rate = s.codec->sample_rate;
    const int channels = s.codec->ch_layout.nb_channels;
    // The channel bound matches AudioFormat::isValid's 1…64. The rate must be positive because it
    // becomes a time-base denominator below.
    if (rate <= 0 || channels <= 0 || channels > 64) failOpen(AVERROR_INVALIDDATA);
    s.processingFormat = AudioFormat{static_cast<double>(rate), channels, SampleType::float32, false};
    s.output = swr::Side{channels, AV_SAMPLE_FMT_FLTP, rate};

    // Example: a stream duration of 90000 in time base 1/90000 at 44100 Hz gives 44100 frames. The
    // container's duration is in AV_TIME_BASE microseconds, so 3000000 at 48000 Hz gives 144000.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        s.length = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
    else if (s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0)
        s.length = av_rescale(s.format->duration, rate, AV_TIME_BASE);

    // 4096 frames is only the starting size; av_audio_fifo_write enlarges the FIFO when more is
    // queued.
    s.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, 4096));
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.fifo || !s.packet || !s.frame) failOpen(AVERROR(ENOMEM));
}

AudioFile::~AudioFile() = default;

const AudioFormat& AudioFile::processingFormat() const { return state_->processingFormat; }
int64_t AudioFile::length() const { return state_->length; }
int64_t AudioFile::framePosition() const { return state_->position; }

void AudioFile::read(PCMBuffer& buffer, uint32_t frames) {
    State& s = *state_;
    // Cleared first, so a throw leaves the buffer empty.
    buffer.setFrameLength(0);
    if (!(buffer.format() == s.processingFormat))
        throw AudioFileError(AudioFileError::Operation::read, s.fileName,
                             "the buffer is not in the file's processing format");
    // The 1<<30 bound keeps the count within int. Example: frames 10000 with a capacity of 4096
    // gives 4096.
    const int wanted = static_cast<int>(std::min<uint32_t>({frames, buffer.frameCapacity(), 1u << 30}));
    s.fill(wanted);
    std::vector<void*> planes(buffer.planeCount());
    for (int plane = 0; plane < buffer.planeCount(); ++plane) planes[plane] = buffer.plane(plane);
    // Fewer than wanted only when the decoder has drained; 0 once everything has been read.
    const int got = av_audio_fifo_read(s.fifo.get(), planes.data(), wanted);
    if (got < 0) s.fail(AudioFileError::Operation::read, got);
    buffer.setFrameLength(static_cast<uint32_t>(got));
    s.position += got;
}

void AudioFile::seek(int64_t frame) {
    State& s = *state_;
    frame = std::max<int64_t>(frame, 0);
    // A target ahead of the position keeps the decoded state and just skips frames.
    if (frame < s.position) {
        // Back to the first packet, with the decoder, resampler and queue emptied.
        const AVStream* stream = s.format->streams[s.streamIndex];
        const int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // A maximum timestamp of `first` makes the demuxer land at or before the stream's first
        // packet.
        const int status = avformat_seek_file(s.format, s.streamIndex, INT64_MIN, first, first, 0);
        if (status < 0) s.fail(AudioFileError::Operation::read, status);
        avcodec_flush_buffers(s.codec);
        av_audio_fifo_reset(s.fifo.get());
        // An empty context makes queueFrame build a new resampler with no leftover delay.
        s.resampler = swr::Context();
        s.demuxerEnded = false;
        s.decoderDrained = false;
        s.position = 0;
    }
    // Forward by decoding and dropping, a bounded block at a time.
    constexpr int64_t block = 1 << 16;
    while (s.position < frame) {
        // Example: a target of 200000 from 0 takes blocks of 65536, 65536, 65536 and 3392.
        s.fill(static_cast<int>(std::min(frame - s.position, block)));
        const int queued = av_audio_fifo_size(s.fifo.get());
        // An empty FIFO after fill means the decoder has drained, so a target past the end stops
        // at the last frame.
        if (queued <= 0) break;
        const int dropped = static_cast<int>(std::min<int64_t>(queued, frame - s.position));
        av_audio_fifo_drain(s.fifo.get(), dropped);
        s.position += dropped;
    }
}

}  // namespace platform
