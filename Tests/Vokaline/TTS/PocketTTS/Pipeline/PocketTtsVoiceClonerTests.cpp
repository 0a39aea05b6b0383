/*
 * Checks how voice prompts are cloned from audio and how they are saved and loaded. Cloning feeds
 * samples or a decoded file through a fixture encoder, and the tests check which frames are kept
 * and the log lines it writes. Encoder variants must give the same result whatever the output type
 * or padding. Voice files are checked for size before they are read. A save that fails must leave
 * the file that was already there unchanged.
 */
#include "Platform/CoreML/MLModel.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Platform/ONNX/Float16.h"
#include "Support/FailureText.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"
#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"
#include "TestPaths.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using vokaline::test::audioFixture;

namespace vokaline {
namespace {

using lorvane::testing::failureOf;

namespace fs = std::filesystem;
using lorvane::testing::TemporaryFolder;

// The frame sums stay exact in float: 960 samples give 0.9375, and 480 give 0.46875.
constexpr float sampleValue = 1.0f / 1024;  // a full frame of 1920 sums to 1.875 exactly

// An empty name loads the main fixture encoder. Any other name loads Variants/<name>.mlmodelc,
// which is the same encoder with a different output type or layout.
std::shared_ptr<coreml::MLModel> encoder(const std::string& variant = {}) {
    const fs::path root = fs::path(VOKALINE_POCKET_TTS_FIXTURES_DIR) / "Encoder";
    return coreml::MLModel::load(variant.empty() ? root / "mimi_encoderv2.mlmodelc"
                                                 : root / "Variants" / (variant + ".mlmodelc"));
}

// The fixture encoder's value for frame f, dimension d, given the sum of that frame's samples.
float expectedValue(std::int64_t frame, std::int64_t dimension, float frameSum) {
    // For example, frame 0, dimension 5 of a full frame gives 0 + 5/1024 + 1.875.
    return static_cast<float>(frame) + static_cast<float>(dimension) / 1024 + frameSum;
}

void writeBytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PocketTtsVoiceCloner, KeepsTheEncoderFramesThatHoldAudio) {
    platform::ScopedSystemLogRecorder log;
    const auto model = encoder();
    // At 24 kHz, 23999 samples is one short of one second. The message rounds this to 1.0s, and
    // the prediction count shows the refusal comes before any model call.
    EXPECT_EQ(failureOf([&] { PocketTtsVoiceCloner::cloneVoice(std::vector<float>(23999, sampleValue), *model); }),
              "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
    EXPECT_EQ(model->predictionCount(), 0u);

    struct Row {
        size_t samples;
        std::int64_t frames;
        float lastFrameSum;  // the last kept frame's share of the samples
        const char* encoding;
    };
    // Kept frames are the ceiling of min(samples, 240000) / 1920. So 24000 gives 12.5, rounded up
    // to 13, with 960 samples in the last frame. 60000 gives 31.25, rounded up to 32, with 480
    // samples left over. 300000 is cut to 240000, which is exactly 125 full frames. The encoder
    // always reports 125 frames.
    const Row rows[] = {{24000, 13, 960 * sampleValue, "Encoding 24000 samples (1.0s) padded/truncated to 240000"},
                        {60000, 32, 480 * sampleValue, "Encoding 60000 samples (2.5s) padded/truncated to 240000"},
                        {300000, 125, 1.875f, "Encoding 240000 samples (12.5s) padded/truncated to 240000"}};
    for (const Row& row : rows) {
        log->clear();
        const PocketTtsVoiceData voice =
            PocketTtsVoiceCloner::cloneVoice(std::vector<float>(row.samples, sampleValue), *model);
        EXPECT_EQ(voice.promptLength, row.frames);
        // Cloning from audio never fills the cache snapshot.
        EXPECT_FALSE(voice.cacheSnapshot.has_value());
        ASSERT_EQ(voice.audioPrompt.size(), static_cast<size_t>(row.frames * 1024));
        EXPECT_EQ(voice.audioPrompt[5], expectedValue(0, 5, 1.875f));
        const auto last = row.frames - 1;
        // The last kept frame is the partly filled one. Its sum proves the cut falls just after
        // the audio, not at a padded frame.
        EXPECT_EQ(voice.audioPrompt[static_cast<size_t>(last * 1024 + 1023)],
                  expectedValue(last, 1023, row.lastFrameSum));
        EXPECT_EQ(
            log->messages("PocketTtsVoiceCloner"),
            (std::vector<std::string>{row.encoding, "Encoded to 125 frames, using " + std::to_string(row.frames)}));
    }
}

TEST(PocketTtsVoiceCloner, ReadsEveryOutputTypeAndLayoutAlike) {
    std::vector<float> samples(50000);
    // The repeating pattern of 0 to 6 steps makes frames differ, so a misread layout would show.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 7) * sampleValue;
    const PocketTtsVoiceData reference = PocketTtsVoiceCloner::cloneVoice(samples, *encoder());
    std::vector<float> halfReference(reference.audioPrompt.size());
    for (size_t i = 0; i < halfReference.size(); ++i) {
        halfReference[i] = onnxgraph::halfToFloat(onnxgraph::floatToHalf(reference.audioPrompt[i]));
    }
    // Float16 variants must equal the float32 result rounded to half precision and back. Padded
    // variants must read exactly like the unpadded ones.
    EXPECT_EQ(PocketTtsVoiceCloner::cloneVoice(samples, *encoder("paddedFloat32")).audioPrompt, reference.audioPrompt);
    EXPECT_EQ(PocketTtsVoiceCloner::cloneVoice(samples, *encoder("float16")).audioPrompt, halfReference);
    EXPECT_EQ(PocketTtsVoiceCloner::cloneVoice(samples, *encoder("paddedFloat16")).audioPrompt, halfReference);

    // A model without the conditioning output, and one whose output has no batch axis, are both
    // refused with these texts.
    EXPECT_EQ(failureOf([&] { PocketTtsVoiceCloner::cloneVoice(samples, *encoder("noConditioning")); }),
              "Processing failed: Failed to get conditioning output from encoder");
    EXPECT_EQ(failureOf([&] { PocketTtsVoiceCloner::cloneVoice(samples, *encoder("flat")); }),
              "Processing failed: Unexpected conditioning output shape [125, 1024]");
}

TEST(PocketTtsVoiceCloner, ClonesFromFilesAt24kMono) {
    platform::ScopedSystemLogRecorder log;
    const auto model = encoder();
    // Two seconds of 44.1 kHz stereo: 48000 mono samples at 24 kHz, 25 frames.
    EXPECT_EQ(PocketTtsVoiceCloner::cloneVoice(audioFixture("tone-44k-stereo.wav"), *model).promptLength, 25);
    // The long file is cut to 240000 samples, which gives the full 125 frames.
    EXPECT_EQ(PocketTtsVoiceCloner::cloneVoice(audioFixture("tone-24k-long.wav"), *model).promptLength, 125);
    EXPECT_TRUE(log->contains("Encoding 240000 samples (12.5s) padded/truncated to 240000"));

    TemporaryFolder folder;
    // 3000 copies of one byte form no audio format. The failure must add the decoder's own reason
    // after the prefix, which is checked below by length.
    writeBytes(folder / "noise.wav", std::string(3000, '\x5a'));
    const std::string undecodable = failureOf([&] { PocketTtsVoiceCloner::cloneVoice(folder / "noise.wav", *model); });
    EXPECT_TRUE(undecodable.starts_with("Processing failed: Failed to load audio file: ")) << undecodable;
    EXPECT_GT(undecodable.size(), std::string("Processing failed: Failed to load audio file: ").size());
    // The decoder's error is nested, so its own prefix appears twice.
    EXPECT_EQ(failureOf([&] { PocketTtsVoiceCloner::cloneVoice(audioFixture("empty.wav"), *model); }),
              "Processing failed: Failed to load audio file: Processing failed: Audio file contains no samples");
    // A decoded file meets the same one-second minimum as raw samples.
    EXPECT_EQ(failureOf([&] { PocketTtsVoiceCloner::cloneVoice(audioFixture("tone-24k-short.wav"), *model); }),
              "Processing failed: Audio too short for voice cloning: 0.5s (minimum 1.0s required)");
}

TEST(PocketTtsVoiceCloner, VoiceFilesAreCheckedByTheirSizeBeforeReading) {
    TemporaryFolder folder;
    const fs::path file = folder / "voice.bin";
    struct Row {
        std::uintmax_t bytes;
        std::string outcome;  // frames read, or the refusal
    };
    // Each frame is 1024 floats of 4 bytes, so 4096 bytes. 4097 bytes hold 1024 whole floats, so
    // it loads as 1 frame. 4100 bytes hold 1025 floats and are refused. An empty file is refused
    // too.
    const Row rows[] = {
        {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        {4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
        {4096, "1"},
        {4097, "1"},
        {125 * 4096, "125"},
        {126 * 4096, "Voice file too large: 126 frames (max 125)"},
        // A sparse file of 8 GiB is refused at once.
        {std::uintmax_t{8} << 30, "Voice file too large: 2097152 frames (max 125)"},
    };
    for (const Row& row : rows) {
        writeBytes(file, "");
        // resize_file makes a sparse file, so the 8 GiB row costs no disk. Its quick refusal shows
        // the size is checked before any read.
        fs::resize_file(file, row.bytes);
        try {
            const PocketTtsVoiceData voice = PocketTtsVoiceCloner::loadVoice(file);
            EXPECT_EQ(std::to_string(voice.promptLength), row.outcome) << row.bytes;
            EXPECT_EQ(voice.audioPrompt.size(), static_cast<size_t>(voice.promptLength * 1024));
        } catch (const PocketTTSError& error) {
            // A refusal must carry the row's text. A success must carry the frame count.
            EXPECT_EQ(error.what(), "Processing failed: " + row.outcome) << row.bytes;
        }
    }
    fs::remove(file);
    // A missing file must throw rather than load an empty voice.
    EXPECT_THROW(PocketTtsVoiceCloner::loadVoice(file), std::exception);
}

TEST(PocketTtsVoiceCloner, SavedVoicesLoadBackWithoutTheirSnapshot) {
    platform::ScopedSystemLogRecorder log;
    TemporaryFolder folder;
    PocketTtsVoiceData voice;
    // 2048 floats are written while promptLength says 7. The loaded count comes from the file:
    // 8192 bytes give 2 frames, shown as 8 KB.
    for (int i = 0; i < 2 * 1024; ++i) voice.audioPrompt.push_back(static_cast<float>(i) * 0.37f - 100.0f);
    voice.promptLength = 7;
    voice.cacheSnapshot = PocketTtsVoiceCacheSnapshot{};
    PocketTtsVoiceCloner::saveVoice(voice, folder / "mine.voice");
    const PocketTtsVoiceData loaded = PocketTtsVoiceCloner::loadVoice(folder / "mine.voice");
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(loaded.promptLength, 2);
    EXPECT_FALSE(loaded.cacheSnapshot.has_value());
    EXPECT_EQ(log->messages("PocketTtsVoiceCloner"),
              (std::vector<std::string>{"Saved voice to mine.voice (8 KB)",
                                        "Loaded voice from mine.voice: 2 frames (8 KB)"}));

    // A shipped voice has no prompt: its file is empty and not a voice.
    PocketTtsVoiceCloner::saveVoice(PocketTtsVoiceData{{}, 0, PocketTtsVoiceCacheSnapshot{}},
                                    folder / "built-in.voice");
    // An empty prompt saves as zero bytes, which loading then refuses.
    EXPECT_EQ(fs::file_size(folder / "built-in.voice"), 0u);
    EXPECT_EQ(failureOf([&] { PocketTtsVoiceCloner::loadVoice(folder / "built-in.voice"); }),
              "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)");
}

TEST(PocketTtsVoiceCloner, AFailedSaveKeepsTheFileThatWasThere) {
    TemporaryFolder folder;
    const fs::path file = folder / "kept.voice";
    // 4096 bytes, one frame's worth, so the old file is a valid voice.
    const std::string original(4096, '\x11');
    writeBytes(file, original);
    const PocketTtsVoiceData voice{std::vector<float>(3 * 1024, 0.5f), 3, std::nullopt};

    // The write runs into a file-size limit (as into a full disk) in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // Three frames need 12288 bytes, which is past this 4096-byte limit.
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child exits 0 only when saveVoice throws, and 1 when it reports success.
        try {
            PocketTtsVoiceCloner::saveVoice(voice, file);
        } catch (const std::exception&) {
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The parent checks the outcome through the exit status, since the child's expectations are
    // not seen here.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save reported success";
    EXPECT_EQ(readBytes(file), original);
    // The folder must hold only the original file after the failed save.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
        << "no temporary file is left";

    // A folder that is a regular file cannot take the voice either.
    EXPECT_THROW(PocketTtsVoiceCloner::saveVoice(voice, file / "inside.voice"), std::exception);
    // The old file must survive this failed save as well.
    EXPECT_EQ(readBytes(file), original);
}

}  // namespace
}  // namespace vokaline
