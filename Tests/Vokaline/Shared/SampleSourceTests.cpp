/*
 * Tests the two AudioSampleSource kinds, one over a float vector in memory and one over a mapped
 * raw file. It also tests AudioSourceFactory, which decodes an audio file, converts it to mono at
 * a chosen rate and streams it into such a raw file under TMPDIR. The first test holds both kinds
 * to one copy rule. The second follows a real conversion through to its samples, file permissions
 * and log lines. The third checks that each failure becomes an AudioSourceError with a fixed
 * message and leaves no temporary file. Pointing TMPDIR at a TemporaryFolder keeps the factory's
 * files where the test can inspect them.
 */
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Shared/ArrayAudioSampleSource.h"
#include "Vokaline/Shared/AudioSourceFactory.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <numeric>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace vokaline;
using lorvane::testing::ScopedEnvironment;
using lorvane::testing::TemporaryFolder;
using platform::SystemLogType;

namespace {

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

template <typename Body>
std::string sourceFailure(Body body) {
    try {
        body();
    } catch (const AudioSourceError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(SampleSources, CopyRuleIsTheSameForBothSources) {
    std::vector<float> values(20);
    std::iota(values.begin(), values.end(), 0.0f);
    TemporaryFolder folder;
    ScopedEnvironment tmpdir("TMPDIR", folder.path().string());
    std::vector<uint8_t> wav = AudioWAV::data({}, 16000, false);
    lorvane::testing::writeFile(folder / "empty.wav", std::string(wav.begin(), wav.end()));

    // A disk-backed source holding 0…19, written the way the factory writes its files.
    const auto raw = folder / "samples.raw";
    // The raw file holds the floats' own bytes, 4 per sample, so 20 samples make 80 bytes.
    lorvane::testing::writeFile(raw, std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
    const ArrayAudioSampleSource array(values);
    const DiskBackedAudioSampleSource disk(platform::MappedFile::open(raw), raw);
    ASSERT_EQ(disk.sampleCount(), 20);

    struct Case {
        int64_t offset;
        int64_t count;
        std::vector<float> expected;  // destination of 10 places preset to −1
    };
    const std::vector<float> untouched(10, -1.0f);
    // A negative offset starts at sample 0 without shortening the count. An offset at or past the
    // end, or a count of zero or less, writes nothing. A range running past the end copies only
    // what exists, so offset 13 with count 10 fills 7 places and leaves 3 at −1.
    const std::vector<Case> cases = {
        {-5, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},           {20, 10, untouched}, {25, 10, untouched},
        {13, 10, {13, 14, 15, 16, 17, 18, 19, -1, -1, -1}}, {4, 0, untouched},   {4, -3, untouched},
        {4, 2, {4, 5, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const AudioSampleSource* source : std::initializer_list<const AudioSampleSource*>{&array, &disk}) {
        for (const Case& c : cases) {
            std::vector<float> destination = untouched;
            source->copySamples(destination.data(), c.offset, c.count);
            EXPECT_EQ(destination, c.expected) << c.offset << " " << c.count;
        }
    }
    std::vector<float> destination = untouched;
    // An empty source writes nothing, even at offset 0.
    ArrayAudioSampleSource({}).copySamples(destination.data(), 0, 10);
    EXPECT_EQ(destination, untouched);
}

TEST(SampleSources, DiskBackedSourceStreamsAFileIntoAMappedTemporaryFile) {
    TemporaryFolder folder;
    ScopedEnvironment tmpdir("TMPDIR", folder.path().string());
    platform::ScopedSystemLogRecorder recorder;
    const AudioSourceFactory factory;

    const auto made = factory.makeDiskBackedSource(test::audioFixture("tone-44k-stereo.wav"), 16000);
    const DiskBackedAudioSampleSource& source = made.source;
    // Converted to 16 kHz, the fixture gives about 32000 samples, and the tolerance of 16 allows
    // for the converter's edges.
    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 32000, 16);
    EXPECT_GE(made.loadDuration, 0);
    EXPECT_EQ(source.fileURL().parent_path(), folder.path());
    // The name is vokaline-streaming- followed by an upper-case version 4 UUID, so each source
    // gets its own file.
    EXPECT_TRUE(std::regex_match(
        source.fileURL().filename().string(),
        std::regex("vokaline-streaming-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}\\.raw")))
        << source.fileURL();
    EXPECT_EQ(std::filesystem::file_size(source.fileURL()), static_cast<uintmax_t>(source.sampleCount()) * 4);
    struct stat status {};
    ASSERT_EQ(::stat(source.fileURL().c_str(), &status), 0);
    // Only the owner may read or write the temporary file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The samples are the averaged channels (a 0.375 sine at 1 kHz).
    std::vector<float> samples(static_cast<size_t>(source.sampleCount()));
    source.copySamples(samples.data(), 0, source.sampleCount());
    // Samples 4000 to 28000 leave out the start and end. A sine of amplitude 0.375 has an RMS of
    // 0.375/√2, about 0.265, so the measured ratio must be within 0.1 dB of 1.
    EXPECT_NEAR(
        test::decibels(test::rms(std::span<const float>(samples).subspan(4000, 24000)) / (0.375 / std::sqrt(2))), 0,
        0.1);

    const std::vector<std::string> lines = recorder->messages("AudioSourceFactory");
    ASSERT_GE(lines.size(), 3u);
    // The log lines come in this order: the conversion, then the file size in bytes (4 per
    // sample), then the sample count.
    EXPECT_EQ(lines[0], "Streaming conversion 44100.0Hz×2ch → 16000.0Hz×1ch");
    EXPECT_EQ(lines[1], "Streaming audio temp file size=" + std::to_string(source.sampleCount() * 4) + " bytes");
    EXPECT_EQ(lines[2], "Streaming audio total samples=" + std::to_string(source.sampleCount()));

    source.cleanup();
    EXPECT_FALSE(std::filesystem::exists(source.fileURL()));
    source.cleanup();  // a second time is harmless

    // An empty file gives an empty source over an empty, unmapped file.
    const std::vector<uint8_t> wav = AudioWAV::data({}, 16000, false);
    TemporaryFolder inputs;
    lorvane::testing::writeFile(inputs / "empty.wav", std::string(wav.begin(), wav.end()));
    const auto empty = factory.makeDiskBackedSource(inputs / "empty.wav", 16000);
    EXPECT_EQ(empty.source.sampleCount(), 0);
    // Even with no samples, a file is made and its path kept, so cleanup still has a file to
    // remove.
    EXPECT_EQ(std::filesystem::file_size(empty.source.fileURL()), 0u);
    empty.source.cleanup();
}

TEST(SampleSources, FailuresAreTypedLoggedAndLeaveNoTemporaryFile) {
    TemporaryFolder folder;
    ScopedEnvironment tmpdir("TMPDIR", folder.path().string());
    platform::ScopedSystemLogRecorder recorder;
    const AudioSourceFactory factory;
    TemporaryFolder inputs;

    const std::string missing = sourceFailure([&] { factory.makeDiskBackedSource(inputs / "missing.wav", 16000); });
    EXPECT_EQ(missing.rfind("Processing failed: Streaming audio source creation failed: ", 0), 0u) << missing;
    EXPECT_NE(missing.find("missing.wav"), std::string::npos) << missing;
    // The logged error is the message without its "Processing failed: " prefix.
    const std::string logged = missing.substr(std::string("Processing failed: ").size());
    EXPECT_TRUE(recorder->contains(SystemLogType::error, logged));

    // Failing after the temporary file was made (no converter for a rate of 0)
    // removes that file again.
    const std::string unsupported =
        sourceFailure([&] { factory.makeDiskBackedSource(test::audioFixture("tone-44k-stereo.wav"), 0); });
    EXPECT_EQ(unsupported,
              "Processing failed: Unsupported audio format 2 ch, 44100.0 Hz, float32, deinterleaved; failed to create "
              "converter");
    EXPECT_TRUE(filesIn(folder.path()).empty());

    // No temporary folder to write in.
    ScopedEnvironment nowhere("TMPDIR", (folder / "absent").string());
    const std::string noFolder =
        sourceFailure([&] { factory.makeDiskBackedSource(test::audioFixture("tone-44k-stereo.wav"), 16000); });
    // The message names the full path it tried: the missing folder plus the start of the generated
    // file name.
    EXPECT_EQ(noFolder.rfind("Processing failed: Failed to create temporary audio buffer at " +
                                 (folder / "absent").string() + "/vokaline-streaming-",
                             0),
              0u)
        << noFolder;

    // The buffer name is lower-cased in the message, so "Output" becomes "output".
    EXPECT_EQ(AudioSourceError::failedToAllocateBuffer("Output", 5945).what(),
              std::string("Processing failed: Failed to allocate output buffer (5945 frames)"));
}
