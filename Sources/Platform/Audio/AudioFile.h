#pragma once

#include "Platform/Audio/AudioFileError.h"
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace platform {

// An audio file opened for reading: any container and codec the decoder knows
// (the first audio stream of a video file). Frames come out in the processing
// format: float32, not interleaved, at the file's rate and channel count.
class AudioFile {
public:
    // Throws AudioFileError when the file cannot be opened or holds no audio;
    // anything but a regular file (a named pipe, a device) is refused unread.
    explicit AudioFile(const std::filesystem::path& path);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    const AudioFormat& processingFormat() const;
    // Frames in the file: exact for PCM, the container's figure otherwise.
    int64_t length() const;
    // Frames read so far.
    int64_t framePosition() const;

    // Reads up to `frames` frames (at most the buffer's capacity) into the buffer,
    // which must be in the processing format, and sets its frame length; 0 frames
    // at the end of the file. Throws AudioFileError on a read or decode error.
    void read(PCMBuffer& buffer, uint32_t frames);
    // Moves to a frame (clamped at 0) so that the next read starts there; a
    // frame past the end leaves the file at its end. Exact for every codec:
    // frames are counted from the start, decoding forward (from the start again
    // when the target lies behind). Throws AudioFileError as read does.
    void seek(int64_t frame);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
