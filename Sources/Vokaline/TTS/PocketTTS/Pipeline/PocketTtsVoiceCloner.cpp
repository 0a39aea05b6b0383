/*
 * Turns a speech recording into a voice prompt, and moves such prompts to and from disk. The file
 * overload decodes and resamples the audio with AudioConverter. The sample overload runs one
 * prediction of the CoreML encoder on a fixed ten-second buffer, then copies out as floats the
 * conditioning frames that cover real audio. saveVoice writes those floats as raw bytes in one
 * atomic write. loadVoice sizes the file with fstat and rejects lengths that are not whole frames
 * or that exceed the frame cap; only then does it allocate and read.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"

#include "Platform/Audio/AudioFormat.h"
#include "Platform/CoreML/MLFeatureProvider.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/ONNX/Float16.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "Vokaline/TTS/PocketTTS/PocketTtsConstants.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace vokaline::PocketTtsVoiceCloner {

namespace {

// The float width of a stored frame, 1024; loadVoice judges file sizes by it.
constexpr std::int64_t embeddingDim = PocketTtsConstants::embeddingDim;
// 4096 bytes for one stored frame (1024 × 4).
constexpr std::int64_t bytesPerFrame = embeddingDim * static_cast<std::int64_t>(sizeof(float));

// Built on first use; C++ makes initialisation of a function-local static thread-safe.
const AppLogger& pocketTtsVoiceClonerLogger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

// One decimal, whatever the locale.
std::string secondsText(double seconds) {
    char text[64];
    // Fixed notation with one digit after the point, so 2.46 gives "2.5"; to_chars writes no
    // terminator, so the string is cut at result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

std::vector<float> loadAudio(const std::filesystem::path& file) {
    // Mono float at 24000 Hz, the rate that frameSize and encoderInputSamples are counted in.
    const platform::AudioFormat target = platform::AudioFormat::monoFloat(static_cast<double>(sampleRate));
    if (!target.isValid()) throw PocketTTSError::processingFailed("Failed to create target audio format");
    try {
        std::vector<float> samples = AudioConverter(target, false).resampleAudioFile(file);
        if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (const std::exception& error) {
        // Any std::exception from decoding is rethrown with its text kept. This includes the
        // no-samples error thrown just above, whose text then gains this prefix too.
        throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
    }
}

// The first `frames` frames of a [1, frames, width] output, frame after frame,
// read by logical index whatever the element type and layout.
std::vector<float> extractConditioning(const coreml::MLMultiArray& array, std::int64_t frames, std::int64_t width) {
    // kept × width values, for example 19 × 1024 = 19456 for a 1.5-second clip.
    const auto count = static_cast<size_t>(frames * width);
    std::vector<float> values(count);
    if (count == 0) return values;
    // With shape [1, frames, width] and row-major contiguous storage, the first count elements are
    // exactly the first frames, so a prefix copy is enough.
    if (array.isContiguous() && array.dataType() == coreml::MLMultiArrayDataType::Float32) {
        std::memcpy(values.data(), array.dataPointer(), count * sizeof(float));
    } else if (array.isContiguous() && array.dataType() == coreml::MLMultiArrayDataType::Float16) {
        // Half-precision output is widened element by element from its raw 16-bit words.
        onnxgraph::halfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(), count);
    } else {
        // Strided layouts or other element types: every logical element is copied out as float,
        // then the prefix is taken.
        std::vector<float> all(static_cast<size_t>(array.count()));
        coreml::copyLogicalElements(array, all.data());
        std::copy_n(all.begin(), count, values.begin());
    }
    return values;
}

// Fills all size bytes or throws. Partial reads loop, EINTR retries, and any other read error is
// thrown from the current errno.
void readExactly(int descriptor, char* target, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t count = ::read(descriptor, target + filled, size - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw platform::currentPosixError();
        }
        // The file shrank since its size was taken.
        if (count == 0) throw platform::posixError(EIO);
        filled += static_cast<size_t>(count);
    }
}

}  // namespace

PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const coreml::MLModel& encoder) {
    return cloneVoice(loadAudio(audioFile), encoder);
}

PocketTtsVoiceData cloneVoice(std::span<const float> samples, const coreml::MLModel& encoder) {
    // Seconds at 24 kHz: 36000 samples give 1.5.
    const double duration = static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
    if (duration < minDurationSeconds) {
        throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + secondsText(duration) +
                                               "s (minimum 1.0s required)");
    }
    // Samples actually fed in: a 15-second clip (360000) is cut to 240000, while a 1.5-second one
    // keeps its 36000.
    const auto used = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), encoderInputSamples);
    pocketTtsVoiceClonerLogger().info("Encoding " + std::to_string(used) + " samples (" + secondsText(duration) +
                                      "s) padded/truncated to " + std::to_string(encoderInputSamples));

    // Zero-filled: recordings under ten seconds are followed by silence.
    auto audio = std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1, 1, encoderInputSamples},
                                                        coreml::MLMultiArrayDataType::Float32);
    std::memcpy(audio->dataPointer(), samples.data(), static_cast<size_t>(used) * sizeof(float));
    const auto output = encoder.prediction(coreml::MLDictionaryFeatureProvider({{"audio", audio}}));

    // A missing feature and a value that is not an array end in the same error.
    const auto value = output->featureValue("conditioning");
    const std::shared_ptr<coreml::MLMultiArray> conditioning = value ? value->multiArrayValue() : nullptr;
    if (!conditioning) throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    if (conditioning->shape().size() != 3) {
        throw PocketTTSError::processingFailed("Unexpected conditioning output shape " +
                                               coreml::describeShape(conditioning->shape()));
    }
    // Frame count and width come from the model's output, not from the constants.
    const std::int64_t encoderFrames = conditioning->shape()[1];
    const std::int64_t width = conditioning->shape()[2];
    // Frames holding real audio, rounded up: 36000 samples give ceil(18.75) = 19 and 240000 give
    // 125. The count is capped by what the encoder produced.
    const std::int64_t kept = std::min((used + frameSize - 1) / frameSize, encoderFrames);
    pocketTtsVoiceClonerLogger().info("Encoded to " + std::to_string(encoderFrames) + " frames, using " +
                                      std::to_string(kept));

    std::vector<float> prompt = extractConditioning(*conditioning, kept, width);
    if (static_cast<std::int64_t>(prompt.size()) != kept * width) {
        throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " +
                                               std::to_string(prompt.size()) + ", expected " +
                                               std::to_string(kept * width));
    }
    return PocketTtsVoiceData{std::move(prompt), kept, std::nullopt};
}

// Nothing is checked here. loadVoice later accepts the file only as whole 1024-float frames, at
// most 125 of them.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
    // Little-endian floats: the host's own byte order on the platforms this runs
    // on.
    const std::string_view bytes(reinterpret_cast<const char*>(voice.audioPrompt.data()),
                                 voice.audioPrompt.size() * sizeof(float));
    platform::writeFileAtomically(bytes, file, 0666);
    // Size in whole KiB, rounded down: 125 frames (512000 bytes) show as 500 KB.
    pocketTtsVoiceClonerLogger().info("Saved voice to " + file.filename().string() + " (" +
                                      std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData loadVoice(const std::filesystem::path& file) {
    const platform::FileDescriptor descriptor(platform::openRegularFileForReading(file));
    struct stat status {};
    // Size is taken from the open descriptor, so the length checked is that of the file being
    // read.
    if (::fstat(descriptor.get(), &status) != 0) throw platform::currentPosixError();
    const auto size = static_cast<std::int64_t>(status.st_size);
    const std::int64_t values = size / 4;
    // Files under 4 bytes, or without a whole number of 1024-float frames, are refused before
    // anything is allocated.
    if (size < 4 || values % embeddingDim != 0) {
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(size) +
                                               " bytes (not divisible by embedding dim " +
                                               std::to_string(embeddingDim) + ")");
    }
    // 512000 bytes give 128000 values and 125 frames.
    const std::int64_t frames = values / embeddingDim;
    // The cap bounds the allocation at 125 × 4096 = 512000 bytes.
    if (frames > maxVoiceFrames) {
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max " +
                                               std::to_string(maxVoiceFrames) + ")");
    }
    std::vector<float> prompt(static_cast<size_t>(values));
    // Reads exactly values × 4 bytes; a file that shrank after fstat ends in EIO.
    readExactly(descriptor.get(), reinterpret_cast<char*>(prompt.data()), static_cast<size_t>(frames * bytesPerFrame));
    pocketTtsVoiceClonerLogger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) +
                                      " frames (" + std::to_string(size / 1024) + " KB)");
    return PocketTtsVoiceData{std::move(prompt), frames, std::nullopt};
}

}  // namespace vokaline::PocketTtsVoiceCloner
