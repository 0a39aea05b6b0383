/*
 * Turns audio files, sample spans, PCM buffers and sample buffers into float samples in the target
 * format, which is monoFloat at 16000 Hz unless another is given. Files are decoded block by
 * block. A mono file at the target rate is kept as decoded; any other file is streamed through one
 * converter. The file's length is checked against a memory limit before reading and again while
 * reading; by default the limit is half the physical memory. In-memory buffers go through
 * convertBuffer, which feeds the whole buffer once and then drains the converter, or through
 * linearResample when there are more than two channels. Only the first channel of any output is
 * kept.
 */
#include "Vokaline/Shared/AudioConverter.h"

#include "Platform/Audio/AudioFile.h"
#include "Platform/Audio/AudioFormatConverter.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

namespace vokaline {

using platform::AudioFormat;
using platform::AudioFormatConverter;
using platform::PCMBuffer;

namespace {

// The input callback that hands over one buffer once, then reports the end.
AudioFormatConverter::InputBlock oneShotInput(const PCMBuffer& buffer) {
    // The flag is shared, so copies of the callback agree on whether the buffer was handed over.
    // The buffer is captured by reference and must outlive the callback.
    auto delivered = std::make_shared<bool>(false);
    return [delivered, &buffer](AudioFormatConverter::InputStatus& status) -> const PCMBuffer* {
        if (*delivered) {
            // The second call reports endOfStream, which lets the converter flush what it holds.
            status = AudioFormatConverter::InputStatus::endOfStream;
            return nullptr;
        }
        *delivered = true;
        status = AudioFormatConverter::InputStatus::haveData;
        return &buffer;
    };
}

void appendFirstChannel(const PCMBuffer& buffer, std::vector<float>& samples) {
    const float* channel = buffer.floatChannelData(0);
    // A buffer without float channel data adds nothing.
    if (!channel) return;
    const int stride = buffer.stride();
    if (stride == 1) {
        samples.insert(samples.end(), channel, channel + buffer.frameLength());
        return;
    }
    // Interleaved data is stepped through by the buffer's stride; for stereo with stride 2,
    // indices 0, 2, 4 and so on are read.
    for (uint32_t i = 0; i < buffer.frameLength(); ++i) samples.push_back(channel[static_cast<size_t>(i) * stride]);
}

PCMBuffer makeBuffer(const AudioFormat& format, uint64_t frames) {
    std::optional<PCMBuffer> buffer = PCMBuffer::make(format, frames);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    return std::move(*buffer);
}

uint64_t defaultSampleMemoryLimit() {
    const std::optional<uint64_t> memory = SystemInfo::physicalMemoryBytes();
    // Unknown physical memory leaves the sample count unbounded.
    return memory ? *memory / 2 : UINT64_MAX;
}

// "3:24:10"
std::string clockText(double seconds) {
    // For 12250.7 seconds the whole part is 12250, giving 3 hours, 204 % 60 = 24 minutes and 10
    // seconds; hours are not padded.
    const auto whole = static_cast<int64_t>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    return text;
}

}  // namespace

AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug,
                               std::optional<uint64_t> sampleMemoryLimit)
    : targetFormat_(targetFormat.value_or(AudioFormat::monoFloat(16000))),
      debug_(debug),
      sampleMemoryLimit_(sampleMemoryLimit.value_or(defaultSampleMemoryLimit())) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : AudioConverter(AudioFormat::monoFloat(sampleRate), debug) {}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
    platform::AudioFile file(path);
    const AudioFormat source = file.processingFormat();
    // Formats beyond these limits are refused before any sizing is done.
    if (source.channelCount > maximumFileChannels || source.sampleRate > maximumFileSampleRate)
        throw AudioConverterError::conversionFailed(
            std::to_string(source.channelCount) + " channels at " + platform::doubleText(source.sampleRate) +
            " Hz is beyond what a decoder produces (at most " + std::to_string(maximumFileChannels) + " channels at " +
            platform::doubleText(maximumFileSampleRate) + " Hz)");

    // What the whole file costs: the output samples only, as the blocks pass
    // through one converter on their way.
    const double ratio = targetFormat_.sampleRate / source.sampleRate;
    const bool resampling = source.sampleRate != targetFormat_.sampleRate;
    // Each source frame turns into ratio output floats of 4 bytes. Going from 48 kHz to 16 kHz
    // costs 1.33 bytes per frame, so an 8 GiB limit allows about 6.4e9 frames, which UINT32_MAX
    // then caps at about 4.29e9.
    const double bytesPerFrame = resampling ? 4.0 * ratio : 4.0;
    const double framesThatFit =
        std::min({static_cast<double>(sampleMemoryLimit_) / bytesPerFrame, static_cast<double>(UINT32_MAX),
                  resampling ? static_cast<double>(UINT32_MAX) / ratio : static_cast<double>(UINT32_MAX)});
    // atLeast marks counts taken while reading, since the file may go on past them.
    const auto tooLong = [&](double frames, bool atLeast) {
        return AudioConverterError::conversionFailed(std::string("the audio lasts ") + (atLeast ? "at least " : "") +
                                                     clockText(frames / source.sampleRate) + ", longer than the " +
                                                     clockText(framesThatFit / source.sampleRate) +
                                                     " that can be held in memory at once");
    };
    // A negative length is treated as 0.
    const auto claimed = static_cast<uint64_t>(std::max<int64_t>(file.length(), 0));
    if (static_cast<double>(claimed) > framesThatFit) throw tooLong(static_cast<double>(claimed), false);

    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(std::ceil(static_cast<double>(claimed) * (resampling ? ratio : 1.0))));
    // One second per block, as long as that stays a few megabytes.
    constexpr int64_t blockBytes = 8 << 20;
    // 48 kHz stereo gives min(48000, 1048576) = 48000 frames per block; 384 kHz with 32 channels
    // gives min(384000, 65536) = 65536 frames.
    const int64_t blockFrames =
        std::min(std::max<int64_t>(4096, static_cast<int64_t>(source.sampleRate)),
                 std::max<int64_t>(4096, blockBytes / (source.channelCount * static_cast<int64_t>(sizeof(float)))));
    PCMBuffer block = makeBuffer(source, static_cast<uint64_t>(blockFrames));
    // Mono at the target rate is kept as decoded; anything else streams through
    // one converter that mixes and resamples, its output buffer reused.
    const bool asDecoded = !resampling && source.channelCount == 1;
    std::unique_ptr<AudioFormatConverter> converter;
    std::optional<PCMBuffer> output;
    if (!asDecoded) {
        if (!targetFormat_.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
        converter = AudioFormatConverter::make(source, targetFormat_, AudioFormatConverter::Quality::veryHigh);
        if (!converter) throw AudioConverterError::failedToCreateConverter();
        // The output holds the block at the new rate plus 4096 frames of headroom for what the
        // converter keeps back.
        output = makeBuffer(targetFormat_, static_cast<uint64_t>(std::ceil(blockFrames * ratio)) + 4096);
    }
    const PCMBuffer* pending = nullptr;
    bool ended = false;
    const AudioFormatConverter::InputBlock input = [&](AudioFormatConverter::InputStatus& status) -> const PCMBuffer* {
        using Status = AudioFormatConverter::InputStatus;
        // The callback hands over the pending block once. After that it reports noDataNow, so the
        // converter returns to wait for the next block, or endOfStream once drain(nullptr) has set
        // ended.
        status = pending ? Status::haveData : ended ? Status::endOfStream : Status::noDataNow;
        return std::exchange(pending, nullptr);
    };
    // Passes what the converter has for the block given (none: the end) into `samples`.
    const auto drain = [&](const PCMBuffer* next) {
        pending = next;
        ended = next == nullptr;
        std::string error;
        for (;;) {
            // Called repeatedly while the converter says haveData; each pass appends the output's
            // first channel to the samples.
            const AudioFormatConverter::OutputStatus status = converter->convert(*output, error, input);
            if (status == AudioFormatConverter::OutputStatus::error) throw AudioConverterError::conversionFailed(error);
            appendFirstChannel(*output, samples);
            if (status != AudioFormatConverter::OutputStatus::haveData) return;
        }
    };
    uint64_t gathered = 0;
    for (;;) {
        // The length of some compressed files is the container's estimate, so a
        // file is read on until the decoder has nothing more.
        const int64_t remaining = file.length() - file.framePosition();
        // When the claimed length is used up, full blocks are still requested, and reading stops
        // only at a zero-length read.
        const int64_t frames = remaining > 0 ? std::min(remaining, blockFrames) : blockFrames;
        file.read(block, static_cast<uint32_t>(frames));
        if (block.frameLength() == 0) break;
        gathered += block.frameLength();
        // gathered counts source frames, so it is compared with framesThatFit in the same units.
        if (static_cast<double>(gathered) > framesThatFit) throw tooLong(static_cast<double>(gathered), true);
        if (asDecoded)
            appendFirstChannel(block, samples);
        else
            drain(&block);
    }
    // An empty file returns no samples without flushing the converter.
    if (gathered == 0) return {};
    // Feeding nothing signals the end, so the converter's remaining tail is appended.
    if (converter) drain(nullptr);
    return samples;
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                                       double destinationRate) const {
    const AudioFormat source = AudioFormat::monoFloat(sourceRate);
    // An invalid rate for either the source or the destination throws failedToCreateSourceFormat.
    if (!source.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    PCMBuffer buffer = makeBuffer(source, samples.size());
    buffer.setFrameLength(static_cast<uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    const AudioFormat destination = AudioFormat::monoFloat(destinationRate);
    if (!destination.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    return convertBuffer(buffer, destination);
}

std::vector<float> AudioConverter::convertBuffer(const PCMBuffer& buffer, const AudioFormat& format) const {
    // Buffers with more than two channels bypass the converter and are mixed and interpolated by
    // hand.
    if (buffer.format().channelCount > 2) return linearResample(buffer, format);

    const std::unique_ptr<AudioFormatConverter> converter =
        AudioFormatConverter::make(buffer.format(), format, AudioFormatConverter::Quality::veryHigh);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    // For example, 48000 frames converted from 48 kHz to 16 kHz gives an estimate of 16000 frames.
    const uint64_t estimate =
        static_cast<uint64_t>(std::ceil(format.sampleRate / buffer.format().sampleRate * buffer.frameLength()));
    std::vector<float> samples;
    samples.reserve(estimate);
    PCMBuffer output = makeBuffer(format, estimate);
    const AudioFormatConverter::InputBlock input = oneShotInput(buffer);
    std::string error;
    AudioFormatConverter::OutputStatus status = converter->convert(output, error, input);
    if (status == AudioFormatConverter::OutputStatus::error) throw AudioConverterError::conversionFailed(error);
    appendFirstChannel(output, samples);
    // Each later pass gets a fresh 4096-frame buffer and appends its output until the converter
    // reports endOfStream.
    while (status != AudioFormatConverter::OutputStatus::endOfStream) {
        PCMBuffer drain = makeBuffer(format, 4096);
        status = converter->convert(drain, error, input);
        if (status == AudioFormatConverter::OutputStatus::error) throw AudioConverterError::conversionFailed(error);
        appendFirstChannel(drain, samples);
    }
    if (debug_) {
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " +
                      std::to_string(samples.size()) + " samples, ratio: " +
                      platform::doubleText(static_cast<double>(samples.size()) / buffer.frameLength()));
    }
    return samples;
}

std::vector<float> AudioConverter::linearResample(const PCMBuffer& buffer, const AudioFormat& format) const {
    const AudioFormat& source = buffer.format();
    const int channels = source.channelCount;
    const size_t frames = buffer.frameLength();
    const int stride = buffer.stride();
    std::vector<const float*> channelData(channels);
    for (int c = 0; c < channels; ++c)
        if (!(channelData[c] = buffer.floatChannelData(c))) throw AudioConverterError::failedToCreateBuffer();

    // Channels are averaged with equal weight: three channels holding 0.3, 0.6 and 0.9 mix to 0.6.
    const float scale = 1.0f / static_cast<float>(channels);
    std::vector<float> mix(frames);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += channelData[c][i * stride];
        mix[i] = sum * scale;
    }
    // At the same rate the mix is returned without interpolation or a debug message.
    if (source.sampleRate == format.sampleRate) return mix;

    const double step = source.sampleRate / format.sampleRate;
    const size_t length = static_cast<size_t>(static_cast<double>(frames) / step);
    std::vector<float> resampled(length, 0.0f);
    // From 48 kHz to 16 kHz the step is 3, so positions are whole numbers and every third mixed
    // sample is taken. From 44.1 kHz the step is 2.75625, so output 1 is 0.24375 × mix[2] +
    // 0.75625 × mix[3]. An output whose position falls on the last frame takes that frame alone;
    // positions past it stay 0.
    for (size_t i = 0; i < length; ++i) {
        const double position = step * static_cast<double>(i);
        const size_t k = static_cast<size_t>(position);
        const float fraction = static_cast<float>(position - static_cast<double>(k));
        if (k + 1 < frames)
            resampled[i] = (1 - fraction) * mix[k] + mix[k + 1] * fraction;
        else if (k + 1 == frames)
            resampled[i] = mix[k];
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                      platform::doubleText(source.sampleRate) + "Hz → " + platform::doubleText(format.sampleRate) +
                      "Hz");
    }
    return resampled;
}

std::vector<float> AudioConverter::resampleBuffer(const PCMBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) {
        std::vector<float> samples;
        // An empty buffer in the target format gives no samples.
        if (buffer.frameLength() > 0) appendFirstChannel(buffer, samples);
        return samples;
    }
    return convertBuffer(buffer, targetFormat_);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    // Audio already at the target rate is copied out unchanged.
    if (sampleRate == targetFormat_.sampleRate) return {samples.begin(), samples.end()};
    return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate);
}

PCMBuffer AudioConverter::extractAVAudioPCMBuffer(const platform::SampleBuffer& sampleBuffer) const {
    if (!sampleBuffer.formatDescription || !sampleBuffer.formatDescription->streamDescription)
        throw AudioConverterError::sampleBufferFormatMissing();
    const std::optional<AudioFormat> format = platform::audioFormat(*sampleBuffer.formatDescription->streamDescription);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();
    // A negative sample count is refused before it is cast to an unsigned size.
    if (sampleBuffer.numSamples < 0) throw AudioConverterError::failedToCreateBuffer();
    PCMBuffer buffer = makeBuffer(*format, static_cast<uint64_t>(sampleBuffer.numSamples));
    buffer.setFrameLength(static_cast<uint32_t>(sampleBuffer.numSamples));
    // A sample buffer with no samples skips the copy and yields an empty buffer.
    if (sampleBuffer.numSamples != 0) {
        const int32_t status = sampleBuffer.copyPCMData(buffer);
        if (status != 0) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

std::vector<float> AudioConverter::resampleSampleBuffer(const platform::SampleBuffer& sampleBuffer) const {
    // This always goes through convertBuffer, even when the format already matches the target,
    // unlike resampleBuffer.
    return convertBuffer(extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

}  // namespace vokaline
