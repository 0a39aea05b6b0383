#pragma once

#include "Platform/Files/FileDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace lorvane {

// Writes a canonical 16-bit PCM WAV file piece by piece: creating it replaces
// any file at the path and writes a 44-byte placeholder header; samples are
// appended in blocks (each block one write); close() writes the real header at
// offset 0. Sizes in the header are their low 32 bits. Failures are
// platform::PosixError.
class WAVWriter {
public:
    WAVWriter(const std::filesystem::path& path, int sampleRate, int channels);
    ~WAVWriter();
    WAVWriter(const WAVWriter&) = delete;
    WAVWriter& operator=(const WAVWriter&) = delete;

    // Interleaved samples (a whole number of frames), quantised as the speech
    // package's WAV writer does.
    void append(std::span<const float> samples);
    // `count` zero samples.
    void appendSilence(int64_t count);
    void close();

    int64_t samplesWritten() const { return samples_; }

private:
    void writeAll(const void* bytes, std::size_t size);

    platform::FileDescriptor file_;
    int sampleRate_;
    int channels_;
    int64_t samples_ = 0;
};

}  // namespace lorvane
