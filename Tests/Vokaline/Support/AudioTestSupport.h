/*
 * Helpers for audio tests: locating fixture files, making sine and counting signals, wrapping
 * samples in a mono PCM buffer, measuring level as RMS and decibels, reading samples back from a
 * 16-bit PCM WAV file, and joining sample vectors.
 */
#pragma once

#include "Platform/Audio/PCMBuffer.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <numbers>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace vokaline::test {

// The files made at build time by Tests/Fixtures/Audio/make-audio-fixtures.sh.
inline std::filesystem::path audioFixture(const std::string& name) {
    return std::filesystem::path(VOKALINE_AUDIO_FIXTURES_DIR) / name;
}

// Sample i is amplitude × sin(2π·frequency·i/sampleRate), so 1000 Hz at a rate of 16000 repeats
// every 16 samples.
inline std::vector<float> sine(double frequency, double sampleRate, size_t count, float amplitude) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / sampleRate));
    return samples;
}

// A mono float buffer holding the samples.
inline platform::PCMBuffer bufferOf(std::span<const float> samples, double sampleRate = 16000) {
    auto buffer = *platform::PCMBuffer::make(platform::AudioFormat::monoFloat(sampleRate), samples.size());
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    // The frame length is set after the copy, so the buffer reports exactly the samples given.
    buffer.setFrameLength(static_cast<uint32_t>(samples.size()));
    return buffer;
}

inline double rms(std::span<const float> samples) {
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    // An empty span gives 0 rather than dividing by zero.
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// A ratio of 1 is 0 dB, and a ratio of 2 is about 6.02 dB.
inline double decibels(double ratio) { return 20 * std::log10(ratio); }

// The 16-bit samples of a PCM WAV file's data chunk, scaled by 1/32768.
inline std::vector<float> wavSamples(const std::filesystem::path& path) {
    const std::string bytes = lorvane::testing::readFile(path);
    // Chunks start at byte 12, after "RIFF", the file size and "WAVE".
    size_t position = 12;
    while (position + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + position + 4, 4);
        if (bytes.compare(position, 4, "data") == 0) {
            // Each sample takes 2 bytes, so an odd trailing byte in the chunk is ignored.
            std::vector<float> samples(size / 2);
            for (size_t i = 0; i < samples.size(); ++i) {
                int16_t value = 0;
                std::memcpy(&value, bytes.data() + position + 8 + 2 * i, 2);
                samples[i] = static_cast<float>(value) / 32768.0f;
            }
            return samples;
        }
        // Each chunk has an 8-byte header, and an odd-sized chunk is followed by one pad byte, so
        // 8 + size + (size & 1) reaches the next chunk.
        position += 8 + size + (size & 1);
    }
    // A file without a data chunk gives no samples.
    return {};
}

// The parts one after another.
inline std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// `count` samples counting up from `first`.
inline std::vector<float> numbered(size_t count, float first = 1) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

}  // namespace vokaline::test
