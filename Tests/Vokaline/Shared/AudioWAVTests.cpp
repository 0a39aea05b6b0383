/*
 * Builds WAV bytes with AudioWAV::data and reads them back at fixed offsets of the 44-byte header,
 * checking each header field and then the 16-bit samples that follow it. The helpers decode
 * little-endian fields and copy out everything after byte 44. The second test runs a table of
 * float inputs, with and without normalising, against the integers they must become.
 */
#include "Vokaline/Shared/AudioWAV.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// Casting the top byte to uint32_t before shifting by 24 keeps the shift out of signed int, where
// a byte of 0x80 or more would overflow.
uint32_t u32(const std::vector<uint8_t>& bytes, size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
std::vector<int16_t> samplesOf(const std::vector<uint8_t>& bytes) {
    // Takes the data chunk to start right after the 44-byte header, as it does in the files
    // AudioWAV::data writes.
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

}  // namespace

TEST(AudioWAV, HeaderFieldsAreExact) {
    const std::vector<uint8_t> empty = AudioWAV::data({}, 16000, true);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(std::string(empty.begin(), empty.begin() + 4), "RIFF");
    EXPECT_EQ(u32(empty, 4), 36u);
    EXPECT_EQ(std::string(empty.begin() + 8, empty.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(empty, 16), 16u);
    EXPECT_EQ(u16(empty, 20), 1);
    EXPECT_EQ(u16(empty, 22), 1);
    EXPECT_EQ(u32(empty, 24), 16000u);
    EXPECT_EQ(u32(empty, 28), 32000u);
    EXPECT_EQ(u16(empty, 32), 2);
    EXPECT_EQ(u16(empty, 34), 16);
    EXPECT_EQ(std::string(empty.begin() + 36, empty.begin() + 40), "data");
    EXPECT_EQ(u32(empty, 40), 0u);

    const std::vector<uint8_t> three = AudioWAV::data(std::vector<float>{0, 0, 0}, 22050.7, false);
    EXPECT_EQ(u32(three, 4), 42u);
    EXPECT_EQ(u32(three, 24), 22050u);
    // The byte rate comes from the unrounded rate: 22050.7 × 2 = 44101.4 gives 44101, while the
    // stored rate is cut to 22050, and 2 × 22050 would only give 44100.
    EXPECT_EQ(u32(three, 28), 44101u);
    EXPECT_EQ(u32(three, 40), 6u);
}

TEST(AudioWAV, SamplesAreQuantisedToPlusMinus32767) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> input;
        bool normalize;
        std::vector<int16_t> expected;
    };
    // Scaling is by 32767 and truncates toward zero, so 0.25 gives 8191.75 and so 8191.
    // Normalising first divides by the peak of 0.5, so 0.25 becomes 0.5 and then 16383. Values out
    // of range clip to ±32767, NaN lands on +32767, and an all-zero input stays zero rather than
    // being divided by a zero peak.
    const std::vector<Case> cases = {
        {{0.25f, -0.5f}, true, {16383, -32767}},
        {{0.25f, -0.5f}, false, {8191, -16383}},
        {{3.0f, -3.0f, 1.0f, -1.0f, 0.0f}, false, {32767, -32767, 32767, -32767, 0}},
        {{nan, inf, -inf}, false, {32767, 32767, -32767}},
        {{0.0f, 0.0f}, true, {0, 0}},
        {{0.1f, -0.2f}, true, {16383, -32767}},
    };
    for (const Case& c : cases) EXPECT_EQ(samplesOf(AudioWAV::data(c.input, 16000, c.normalize)), c.expected);
}
