/*
 * Streams float samples into a 16-bit little-endian PCM WAV file. The constructor creates the file
 * and reserves the header with zeros. append and appendSilence write blocks through writeAll and
 * count them in samples_. close then writes the real header at offset 0 from that count. Until
 * close, the file's first 44 bytes are all zero.
 */
#include "LorvaneCore/Speech/WAVWriter.h"

#include "Platform/Files/PosixError.h"
#include "Vokaline/Shared/AudioWAV.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace lorvane {

namespace {

// RIFF/WAVE lead of 12 bytes, a 24-byte fmt chunk and an 8-byte data chunk header.
constexpr std::size_t headerSize = 44;
// Samples per write: a block of 4096 int16 values is 8192 bytes.
constexpr std::size_t blockSamples = 4096;

// Stores the low `size` bytes of value, least significant first, as RIFF fields are little-endian.
void put(uint8_t* at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::array<uint8_t, headerSize> header(int sampleRate, int channels, int64_t samples) {
    // Two bytes per sample, cut to 32 bits; 1,000 samples give 2,000 data bytes and a RIFF size of
    // 2,036.
    const auto dataBytes = static_cast<uint32_t>(static_cast<uint64_t>(samples) * 2);
    std::array<uint8_t, headerSize> bytes{};
    std::copy_n("RIFF", 4, bytes.begin());
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    put(&bytes[4], dataBytes + 36, 4);
    std::copy_n("WAVEfmt ", 8, bytes.begin() + 8);
    put(&bytes[16], 16, 4);
    put(&bytes[20], 1, 2);
    put(&bytes[22], static_cast<uint32_t>(channels), 2);
    put(&bytes[24], static_cast<uint32_t>(sampleRate), 4);
    // Byte rate is rate × channels × 2, so 16000 Hz mono gives 32000; block align below is
    // channels × 2.
    put(&bytes[28], static_cast<uint32_t>(static_cast<uint64_t>(sampleRate) * channels * 2), 4);
    put(&bytes[32], static_cast<uint32_t>(channels * 2), 2);
    put(&bytes[34], 16, 2);
    std::copy_n("data", 4, bytes.begin() + 36);
    put(&bytes[40], dataBytes, 4);
    return bytes;
}

}  // namespace

WAVWriter::WAVWriter(const std::filesystem::path& path, int sampleRate, int channels)
    : sampleRate_(sampleRate), channels_(channels) {
    // O_TRUNC empties an existing file, O_NOFOLLOW fails on a symlink as the last path component,
    // and a new file is owner-only (0600).
    file_ = platform::FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file_.isOpen()) throw platform::currentPosixError();
    const std::array<uint8_t, headerSize> zeros{};
    // The placeholder makes samples start at byte 44, where close's header expects them.
    writeAll(zeros.data(), zeros.size());
}

WAVWriter::~WAVWriter() = default;

void WAVWriter::writeAll(const void* bytes, std::size_t size) {
    const auto* next = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        // write may take fewer bytes than asked. The loop moves past what was written and retries
        // a call cut short by EINTR.
        const ssize_t written = ::write(file_.get(), next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw platform::currentPosixError();
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
}

void WAVWriter::append(std::span<const float> samples) {
    std::array<int16_t, blockSamples> block;
    while (!samples.empty()) {
        const std::size_t count = std::min(samples.size(), blockSamples);
        for (std::size_t i = 0; i < count; ++i) {
            // The quantised value is stored byte by byte, so the data is little-endian whatever
            // the host's byte order.
            const auto value = static_cast<uint16_t>(vokaline::AudioWAV::quantise(samples[i]));
            const uint8_t little[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
            std::copy_n(little, 2, reinterpret_cast<uint8_t*>(&block[i]));
        }
        writeAll(block.data(), count * 2);
        // Counts single samples across all channels, which is what the header's data size needs.
        samples_ += static_cast<int64_t>(count);
        samples = samples.subspan(count);
    }
}

void WAVWriter::appendSilence(int64_t count) {
    const std::array<int16_t, blockSamples> zeros{};
    while (count > 0) {
        const auto now = static_cast<std::size_t>(std::min<int64_t>(count, blockSamples));
        writeAll(zeros.data(), now * 2);
        samples_ += static_cast<int64_t>(now);
        count -= static_cast<int64_t>(now);
    }
}

void WAVWriter::close() {
    // After a successful close the descriptor is closed, so a second call does nothing.
    if (!file_.isOpen()) return;
    const auto bytes = header(sampleRate_, channels_, samples_);
    // pwrite at offset 0 leaves the file position alone; anything short of the full 44 bytes
    // throws.
    if (::pwrite(file_.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        throw platform::currentPosixError();
    if (file_.close() != 0) throw platform::currentPosixError();
}

}  // namespace lorvane
