/*
 * Builds a WAV image in memory. It first checks that the data size and the byte rate fit their
 * 32-bit header fields. It then finds the peak used for normalising and writes the RIFF, fmt and
 * data headers in little-endian order. Last come the samples, each quantised to 16 bits.
 */
#include "Vokaline/Shared/AudioWAV.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vokaline::AudioWAV {

namespace {

void appendText(std::vector<uint8_t>& bytes, const char (&text)[5]) { bytes.insert(bytes.end(), text, text + 4); }

void appendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

int16_t quantise(float sample) {
    const float scaled = sample < 1.0f ? std::max(sample, -1.0f) * 32767.0f : 32767.0f;
    return static_cast<int16_t>(scaled);  // truncates toward zero
}

std::vector<uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize) {
    constexpr uint64_t maximum = std::numeric_limits<uint32_t>::max();
    const uint64_t dataSize = static_cast<uint64_t>(samples.size()) * 2;
    // The RIFF size field counts the 36 header bytes after it plus the data.
    if (dataSize + 36 > maximum) throw std::invalid_argument("Too many samples for one WAV file");
    // The negated comparisons also reject NaN; the byte rate is twice the rate, one 2-byte frame
    // per sample.
    if (!(sampleRate >= 0) || !(sampleRate * 2 <= static_cast<double>(maximum)))
        throw std::invalid_argument("Sample rate does not fit a WAV header");

    float peak = 0;
    // A NaN sample never becomes the peak, because std::max keeps the first argument when the
    // comparison is false.
    for (float sample : samples) peak = std::max(peak, std::fabs(sample));
    const bool divide = normalize && peak > 0;

    std::vector<uint8_t> bytes;
    bytes.reserve(44 + dataSize);
    appendText(bytes, "RIFF");
    appendLittleEndian(bytes, static_cast<uint32_t>(36 + dataSize), 4);
    appendText(bytes, "WAVE");
    appendText(bytes, "fmt ");
    appendLittleEndian(bytes, 16, 4);
    appendLittleEndian(bytes, 1, 2);  // integer PCM
    appendLittleEndian(bytes, 1, 2);  // one channel
    // A fractional rate is truncated: 44100.7 is written as 44100.
    appendLittleEndian(bytes, static_cast<uint32_t>(sampleRate), 4);
    appendLittleEndian(bytes, static_cast<uint32_t>(sampleRate * 2), 4);
    appendLittleEndian(bytes, 2, 2);   // bytes per frame
    appendLittleEndian(bytes, 16, 2);  // bits per sample
    appendText(bytes, "data");
    appendLittleEndian(bytes, static_cast<uint32_t>(dataSize), 4);
    for (float sample : samples) {
        const int16_t value = quantise(divide ? sample / peak : sample);
        // The unsigned cast keeps the two's complement bits, so -1 is written as the bytes FF FF.
        appendLittleEndian(bytes, static_cast<uint16_t>(value), 2);
    }
    return bytes;
}

}  // namespace vokaline::AudioWAV
