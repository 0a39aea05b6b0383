#pragma once

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Audio/SampleBuffer.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioConverterError.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vokaline {

// Turns audio files, PCM buffers, sample buffers and sample arrays into mono
// 32-bit float samples at the target rate (16000 Hz unless asked otherwise).
// Keeps no state between calls, so one instance may serve several threads.
// Opening or reading a file fails with platform::AudioFileError, passed on
// unchanged; every other failure is an AudioConverterError.
class AudioConverter {
public:
    // `sampleMemoryLimit` bounds the bytes of samples a whole-file conversion
    // holds at once; by default half the machine's physical memory.
    explicit AudioConverter(std::optional<platform::AudioFormat> targetFormat = std::nullopt, bool debug = false,
                            std::optional<uint64_t> sampleMemoryLimit = std::nullopt);
    AudioConverter(double sampleRate, bool debug);

    // The most channels and the highest rate a decoder really produces; a file
    // that claims more is refused before any buffer is made for it.
    static constexpr int maximumFileChannels = 64;
    static constexpr double maximumFileSampleRate = 768000;

    const platform::AudioFormat& targetFormat() const { return targetFormat_; }

    // Read block by block, each mixed to mono and resampled on its way through
    // one converter. The blocks are bounded whatever the file's header claims. A file whose
    // samples would not fit within the memory limit (or beyond 2^32 frames)
    // fails with conversionFailed naming its duration, before the samples are
    // gathered when its length is known, as soon as it passes the limit
    // otherwise; such long recordings are read through a disk-backed source.
    std::vector<float> resampleAudioFile(const std::filesystem::path& file) const;
    std::vector<float> resampleBuffer(const platform::PCMBuffer& buffer) const;
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
    std::vector<float> resampleSampleBuffer(const platform::SampleBuffer& sampleBuffer) const;
    // A new PCM buffer in the sample buffer's own format holding its samples.
    platform::PCMBuffer extractAVAudioPCMBuffer(const platform::SampleBuffer& sampleBuffer) const;
    // Up to two channels through the resampler, three or more mixed and
    // interpolated by hand.
    std::vector<float> convertBuffer(const platform::PCMBuffer& buffer, const platform::AudioFormat& format) const;

private:
    bool isTargetFormat(const platform::AudioFormat& format) const { return format == targetFormat_; }
    std::vector<float> resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                           double destinationRate) const;
    std::vector<float> linearResample(const platform::PCMBuffer& buffer, const platform::AudioFormat& format) const;

    AppLogger logger_{"AudioConverter"};
    platform::AudioFormat targetFormat_;
    bool debug_;
    uint64_t sampleMemoryLimit_;
};

}  // namespace vokaline
