/*
 * Decodes an audio file and converts it block by block into mono float samples at the target rate,
 * writing the raw floats to a newly created temporary file. Once every block is written, the file
 * is flushed, closed and mapped, and returned as a DiskBackedAudioSampleSource together with the
 * seconds taken. TemporaryFile closes the handle and removes the file on every exit until keep()
 * is called after the source exists. AudioSourceErrors pass through unchanged, and any other
 * exception is logged and rethrown as processingFailed.
 */
#include "Vokaline/Shared/AudioSourceFactory.h"

#include "Platform/Audio/AudioFile.h"
#include "Platform/Audio/AudioFormatConverter.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/MappedFile.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/UUID.h"

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace vokaline {

using platform::AudioFormat;
using platform::AudioFormatConverter;
using platform::PCMBuffer;

namespace {

// Frames read from the file per request by the converter.
constexpr uint32_t inputBlockFrames = 16384;

// A random UUID makes the name unique, and create() below refuses any path that already exists.
std::filesystem::path makeTemporaryURL() {
    return platform::folders::temporary() / ("vokaline-streaming-" + platform::UUID::random().string() + ".raw");
}

// The temporary file's write handle and, until the source is handed out, the
// file itself: whatever ends the operation closes the one and removes the other.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    // Removes the file only if this object created it and keep() was not called. Removal errors
    // are ignored so the destructor never throws.
    ~TemporaryFile() {
        close();
        if (created_ && !kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    // O_EXCL makes the open fail rather than reuse an existing file, and mode 0600 leaves it
    // readable only by its owner.
    bool create() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        created_ = fd_ >= 0;
        return created_;
    }
    int handle() const { return fd_; }
    // Safe to call twice: once closed, the handle is -1 and later calls return 0 without closing
    // anything.
    int close() {
        if (fd_ < 0) return 0;
        const int status = ::close(fd_);
        fd_ = -1;
        return status;
    }
    void keep() { kept_ = true; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool created_ = false;
    bool kept_ = false;
};

}  // namespace

AudioSourceFactory::DiskBackedSource AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                              int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    // Emplaced only after the audio file opens, so a file that cannot be opened leaves nothing to
    // remove.
    std::optional<TemporaryFile> temporary;
    try {
        platform::AudioFile audioFile(url);
        const AudioFormat input = audioFile.processingFormat();
        const AudioFormat output = AudioFormat::monoFloat(static_cast<double>(targetSampleRate));

        temporary.emplace(makeTemporaryURL());
        if (!temporary->create())
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     temporary->path().string());

        const std::unique_ptr<AudioFormatConverter> converter = AudioFormatConverter::make(input, output);
        if (!converter)
            throw AudioSourceError::processingFailed("Unsupported audio format " + input.description() +
                                                     "; failed to create converter");
        logger_.debug("Streaming conversion " + platform::doubleText(input.sampleRate) + "Hz×" +
                      std::to_string(input.channelCount) + "ch → " + platform::doubleText(output.sampleRate) + "Hz×" +
                      std::to_string(output.channelCount) + "ch");

        int64_t streamed = 0;
        try {
            streamed = streamConvert(audioFile, *converter, temporary->handle());
        } catch (const std::exception& error) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
            throw;
        }

        // The data is flushed and the handle closed before the size is read and the file mapped,
        // so the mapping sees every written byte. A failure here is wrapped by the outer catch.
        if (::fsync(temporary->handle()) != 0) throw platform::currentPosixError();
        if (temporary->close() != 0) throw platform::currentPosixError();
        const uintmax_t size = std::filesystem::file_size(temporary->path());
        logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(streamed));

        DiskBackedAudioSampleSource source(platform::MappedFile::open(temporary->path()), temporary->path());
        // A mismatch is only logged; the mapped count is what the source reports.
        if (source.sampleCount() != streamed) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(streamed) + "); continuing");
        }
        // Keep is set only after mapping succeeds. If MappedFile::open or the source's constructor
        // throws, the destructor still removes the file.
        temporary->keep();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return {std::move(source), seconds};
    } catch (const AudioSourceError&) {
        throw;
    } catch (const std::exception& error) {
        const std::string text = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(text);
        throw AudioSourceError::processingFailed(text);
    }
}

int64_t AudioSourceFactory::streamConvert(platform::AudioFile& audioFile, AudioFormatConverter& converter,
                                          int handle) const {
    const AudioFormat& input = converter.inputFormat();
    const AudioFormat& output = converter.outputFormat();
    std::optional<PCMBuffer> inputBuffer = PCMBuffer::make(input, inputBlockFrames);
    if (!inputBuffer) throw AudioSourceError::failedToAllocateBuffer("Input", inputBlockFrames);
    // The output holds what one input block can become. For example, 44100 Hz down to 16000 Hz
    // gives ceil(16000·16384/44100) = 5945 frames, with at least 1024 allocated.
    const auto capacity = static_cast<int64_t>(std::ceil(output.sampleRate * inputBlockFrames / input.sampleRate));
    std::optional<PCMBuffer> outputBuffer =
        PCMBuffer::make(output, static_cast<uint64_t>(std::max<int64_t>(capacity, 1024)));
    if (!outputBuffer) throw AudioSourceError::failedToAllocateBuffer("Output", capacity);

    // The converter pulls its input here; a read error is kept for the loop below.
    bool endOfInput = false;
    std::optional<std::string> readError;
    // Once endOfInput is set, every later request answers endOfStream with no buffer.
    const AudioFormatConverter::InputBlock provider =
        [&](AudioFormatConverter::InputStatus& status) -> const PCMBuffer* {
        if (!endOfInput) {
            // The length of some compressed files is the container's estimate, so
            // a block is still asked for when it says nothing is left.
            const int64_t remaining = audioFile.length() - audioFile.framePosition();
            // Asks for the frames left, at most one block. When the reported length says none
            // remain, it asks for a full block anyway.
            const auto frames = static_cast<uint32_t>(remaining > 0 ? std::min<int64_t>(remaining, inputBlockFrames)
                                                                    : inputBlockFrames);
            try {
                audioFile.read(*inputBuffer, frames);
            } catch (const std::exception& error) {
                // Only the first read error is kept. A failed read counts as an empty block, which
                // ends the input, and the loop throws after convert returns.
                if (!readError) readError = error.what();
                inputBuffer->setFrameLength(0);
            }
            if (inputBuffer->frameLength() > 0) {
                status = AudioFormatConverter::InputStatus::haveData;
                return &*inputBuffer;
            }
            endOfInput = true;
        }
        status = AudioFormatConverter::InputStatus::endOfStream;
        return nullptr;
    };

    int64_t written = 0;
    // Each pass empties the output buffer and lets the converter fill it. A conversion error or a
    // recorded read error stops the loop before any of that output is written.
    for (;;) {
        outputBuffer->setFrameLength(0);
        std::string conversionError;
        const AudioFormatConverter::OutputStatus status = converter.convert(*outputBuffer, conversionError, provider);
        if (status == AudioFormatConverter::OutputStatus::error)
            throw AudioSourceError::processingFailed("Audio conversion failed: " + conversionError);
        if (readError) throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
        if (const uint32_t frames = outputBuffer->frameLength(); frames > 0) {
            const float* samples = outputBuffer->floatChannelData(0);
            if (!samples) throw AudioSourceError::processingFailed("Missing channel data during conversion");
            // Only channel 0 is written, as frames·4 raw bytes of native float.
            platform::writeAllData(std::string_view(reinterpret_cast<const char*>(samples), frames * sizeof(float)),
                                   handle);
            written += frames;
        }
        // Returns only after writing any frames delivered with the end-of-stream status.
        if (status == AudioFormatConverter::OutputStatus::endOfStream) return written;
    }
}

}  // namespace vokaline
