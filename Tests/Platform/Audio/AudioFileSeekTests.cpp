#include "Platform/Audio/AudioFile.h"
#include "Support/TestEnvironment.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using lorvane::testing::TemporaryFolder;
using lorvane::testing::writeFile;

namespace {

void appendLittleEndian(std::string& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16-bit PCM WAV whose frame i holds i (first channel) and −i (others).
std::string rampWav(int frames, int channels, int rate) {
    const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
    std::string bytes = "RIFF";
    appendLittleEndian(bytes, dataBytes + 36, 4);
    bytes += "WAVEfmt ";
    appendLittleEndian(bytes, 16, 4);
    appendLittleEndian(bytes, 1, 2);
    appendLittleEndian(bytes, static_cast<uint32_t>(channels), 2);
    appendLittleEndian(bytes, static_cast<uint32_t>(rate), 4);
    appendLittleEndian(bytes, static_cast<uint32_t>(rate * channels * 2), 4);
    appendLittleEndian(bytes, static_cast<uint32_t>(channels * 2), 2);
    appendLittleEndian(bytes, 16, 2);
    bytes += "data";
    appendLittleEndian(bytes, dataBytes, 4);
    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            appendLittleEndian(bytes, static_cast<uint16_t>(static_cast<int16_t>(channel == 0 ? frame : -frame)), 2);
    return bytes;
}

// The first-channel values of the next read of up to `frames` frames, as integers.
std::vector<int> readFrames(platform::AudioFile& file, platform::PCMBuffer& buffer, uint32_t frames) {
    file.read(buffer, frames);
    std::vector<int> values;
    for (uint32_t i = 0; i < buffer.frameLength(); ++i)
        values.push_back(static_cast<int>(std::lround(buffer.floatChannelData(0)[i] * 32768.0f)));
    return values;
}

}  // namespace

TEST(AudioFileSeek, NextReadStartsAtTheFrameForwardAndBack) {
    TemporaryFolder folder;
    const auto path = folder / "ramp.wav";
    constexpr int frames = 20000;  // beyond one decoded packet, and beyond the 16-bit range's half
    writeFile(path, rampWav(frames, 2, 16000));
    platform::AudioFile file(path);
    auto buffer = platform::PCMBuffer::make(file.processingFormat(), 4096);
    ASSERT_TRUE(buffer);

    struct Case {
        int64_t target;
        int expectedFirst;
        std::size_t expectedCount;
    };
    const Case cases[] = {
        {12345, 12345, 4},  // forward, far past the first packet
        {100, 100, 4},      // back
        {104, 104, 4},      // exactly where the last read ended
        {-7, 0, 4},         // clamped at the start
        {19998, 19998, 2},  // the last frames
        {frames + 50, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        file.seek(c.target);
        const auto values = readFrames(file, *buffer, 4);
        ASSERT_EQ(values.size(), c.expectedCount);
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], c.expectedFirst + static_cast<int>(i));
        // The other channel moves with the first.
        if (!values.empty()) {
            EXPECT_EQ(std::lround(buffer->floatChannelData(1)[0] * 32768.0f), -c.expectedFirst);
        }
    }
    // After running off the end a backward seek still works.
    file.seek(3);
    EXPECT_EQ(readFrames(file, *buffer, 1), std::vector<int>{3});
    EXPECT_EQ(file.framePosition(), 4);
}
