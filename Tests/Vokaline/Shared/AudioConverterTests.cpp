/*
 * Tests AudioConverter, which turns audio files, PCM buffers and sample buffers into mono float
 * samples at a target rate, 16 kHz by default as the lengths here show. Files are decoded, mixed
 * to the average of their channels and resampled; results are judged by length, by RMS level in
 * decibels over the middle of the signal, and by exact values where the arithmetic is simple.
 * Further tests cover empty and corrupt files, names with a colon, headers claiming impossible
 * formats, a memory limit, named pipes and devices. makeBuffer and pcmWav build inputs in memory
 * and on disk, and errorText turns a thrown exception into its message.
 */
#include "Platform/Audio/AudioFileError.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Shared/AudioConverter.h"
#include "Vokaline/Shared/AudioWAV.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <cstring>
#include <functional>
#include <numbers>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace vokaline;
using namespace vokaline::test;
using platform::AudioFormat;
using platform::PCMBuffer;
using platform::SampleBuffer;
using platform::SampleType;

namespace {

PCMBuffer makeBuffer(const AudioFormat& format, uint32_t frames,
                     const std::function<float(int channel, uint32_t frame)>& value) {
    // The frame length is set to the whole capacity so every frame written below is part of the
    // buffer.
    PCMBuffer buffer = *PCMBuffer::make(format, frames);
    buffer.setFrameLength(frames);
    for (int c = 0; c < format.channelCount; ++c) {
        float* data = buffer.floatChannelData(c);
        // Frame i of channel c sits i × stride() floats past the channel's start, which covers
        // planar and interleaved layouts alike.
        for (uint32_t i = 0; i < frames; ++i) data[static_cast<size_t>(i) * buffer.stride()] = value(c, i);
    }
    return buffer;
}

// The middle of a signal, away from the resampler's edges.
std::span<const float> middle(const std::vector<float>& samples) {
    // Keeps the second and third quarters: for 32000 samples, indices 8000 to 23999.
    return std::span<const float>(samples).subspan(samples.size() / 4, samples.size() / 2);
}

// Returns the exception's message, or "no error" when body returns, so a message comparison also
// fails visibly when nothing was thrown.
template <typename Body>
std::string errorText(Body body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(AudioConverter, MonoFileAtTheTargetRateGivesExactlyItsDecodedSamples) {
    const AudioConverter converter;
    // Mono audio already at 16 kHz must come out equal, sample for sample, to what the WAV reader
    // decodes.
    const std::vector<float> expected = wavSamples(audioFixture("speech-16k-mono.wav"));
    ASSERT_GT(expected.size(), 16000u);
    EXPECT_EQ(converter.resampleAudioFile(audioFixture("speech-16k-mono.wav")), expected);
}

TEST(AudioConverter, FilesAreMixedToTheAverageOfTheirChannelsAndResampledOnce) {
    const AudioConverter converter;
    // 1 kHz at 0.5 left and 0.25 right: the average is a 0.375 sine.
    const std::vector<float> stereo = converter.resampleAudioFile(audioFixture("tone-44k-stereo.wav"));
    EXPECT_NEAR(static_cast<double>(stereo.size()), 32000, 2);
    // A sine's RMS is its amplitude over √2, so the ratio to 0.375 / √2 must be 0 dB within 0.1
    // dB.
    EXPECT_NEAR(decibels(rms(middle(stereo)) / (0.375 / std::sqrt(2))), 0, 0.1);

    // Six channels of a 0.3 sine at 48 kHz.
    const std::vector<float> six = converter.resampleAudioFile(audioFixture("tone-48k-six.wav"));
    EXPECT_NEAR(static_cast<double>(six.size()), 8000, 2);
    EXPECT_NEAR(decibels(rms(middle(six)) / (0.3 / std::sqrt(2))), 0, 0.1);

    // Compressed audio is really decoded: the Vorbis copy of the speech has its length and level.
    const std::vector<float> speech = converter.resampleAudioFile(audioFixture("speech-16k-mono.wav"));
    const std::vector<float> vorbis = converter.resampleAudioFile(audioFixture("speech.ogg"));
    // The decoded compressed copy may differ by up to 16 samples in length and 1 dB in level.
    EXPECT_NEAR(static_cast<double>(vorbis.size()), static_cast<double>(speech.size()), 16);
    EXPECT_NEAR(decibels(rms(vorbis) / rms(speech)), 0, 1.0);

    // Another target rate.
    EXPECT_NEAR(static_cast<double>(
                    AudioConverter(8000.0, false).resampleAudioFile(audioFixture("tone-44k-stereo.wav")).size()),
                16000, 2);
}

TEST(AudioConverter, EmptyMissingAndCorruptFiles) {
    lorvane::testing::TemporaryFolder folder;
    // A WAV with no samples converts to an empty vector, not an error.
    const std::vector<uint8_t> emptyWav = AudioWAV::data({}, 16000, false);
    lorvane::testing::writeFile(folder / "empty.wav", std::string(emptyWav.begin(), emptyWav.end()));
    std::string noise(8192, '\0');
    uint32_t state = 12345;
    // A linear congruential generator gives the same pseudo-random bytes each run, taking the top
    // byte of every state.
    for (char& c : noise) c = static_cast<char>((state = state * 1664525 + 1013904223) >> 24);
    lorvane::testing::writeFile(folder / "noise.wav", noise);

    const AudioConverter converter;
    EXPECT_EQ(converter.resampleAudioFile(folder / "empty.wav"), std::vector<float>{});
    // Both unreadable files throw AudioFileError carrying the bare file name; the message names
    // the file but must not contain the folder path.
    for (const char* name : {"noise.wav", "missing.wav"}) {
        try {
            converter.resampleAudioFile(folder / name);
            ADD_FAILURE() << name << " was read";
        } catch (const platform::AudioFileError& error) {
            EXPECT_EQ(error.fileName(), name);
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find(folder.path().string()), std::string::npos) << error.what();
        }
    }
}

TEST(AudioConverter, FileNamesWithAColonAreFilesNotAddresses) {
    // A relative name whose first part looks like a scheme ("pipe:0" would read
    // standard input) still names a file in the current folder.
    lorvane::testing::TemporaryFolder folder;
    for (const char* name : {"take:1.wav", "pipe:0"})
        std::filesystem::copy_file(audioFixture("speech-16k-mono.wav"), folder / name);
    const std::filesystem::path previous = std::filesystem::current_path();
    // Relative names now resolve in the temporary folder; the loop uses only non-fatal checks so
    // the folder is restored even when one fails.
    std::filesystem::current_path(folder.path());
    const AudioConverter converter;
    const std::vector<float> expected = converter.resampleAudioFile(audioFixture("speech-16k-mono.wav"));
    for (const char* name : {"take:1.wav", "pipe:0"}) {
        std::vector<float> samples;
        EXPECT_NO_THROW(samples = converter.resampleAudioFile(name)) << name;
        EXPECT_TRUE(samples == expected) << name;
    }
    std::filesystem::current_path(previous);
}

namespace {

// A 16-bit PCM WAV header for the given channels and rate, followed by `dataBytes` of silence.
std::string pcmWav(uint16_t channels, uint32_t rate, uint32_t dataBytes) {
    // Builds a 44-byte header: RIFF, a 16-byte fmt chunk for 16-bit PCM and a data chunk header,
    // so 64 bytes of data give the 108 checked below.
    std::string bytes;
    const auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bytes += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: 4 for WAVE, 24 for the fmt chunk, 8
    // for the data header, then the data.
    put(36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    // Byte rate and block align follow from 2 bytes per sample: 16 kHz mono gives 32000 and 2.
    put(rate * channels * 2u, 4);
    put(channels * 2u, 2);
    put(16, 2);
    bytes += "data";
    put(dataBytes, 4);
    bytes += std::string(dataBytes, '\0');
    return bytes;
}

}  // namespace

TEST(AudioConverter, HeadersClaimingImpossibleFormatsAreRefusedBeforeAnyBufferIsSized) {
    // 8 channels at 100 MHz would ask for gigabytes for one second's block.
    lorvane::testing::TemporaryFolder folder;
    const struct {
        const char* name;
        uint16_t channels;
        uint32_t rate;
    } cases[] = {{"eight-at-100MHz.wav", 8, 100'000'000}, {"mono-at-1GHz.wav", 1, 1'000'000'000}};
    for (const auto& c : cases) {
        const std::string wav = pcmWav(c.channels, c.rate, 64);
        ASSERT_EQ(wav.size(), 108u);
        lorvane::testing::writeFile(folder / c.name, wav);
        try {
            AudioConverter().resampleAudioFile(folder / c.name);
            ADD_FAILURE() << c.name << " was converted";
        } catch (const AudioConverterError& error) {
            // Both refusals come as conversionFailed with a message saying the format is beyond
            // what a decoder produces.
            EXPECT_EQ(error.kind(), AudioConverterError::Kind::conversionFailed) << c.name;
            EXPECT_NE(std::string(error.what()).find("beyond what a decoder produces"), std::string::npos)
                << error.what();
        }
    }
    // The highest real rate still converts, in blocks sized from what is decoded.
    lorvane::testing::writeFile(folder / "768k.wav", pcmWav(2, 768'000, 768'000 * 4));
    // Two channels of 16-bit samples are 4 bytes a frame, so 768000 × 4 bytes is one second and
    // gives about 16000 samples.
    EXPECT_NEAR(static_cast<double>(AudioConverter().resampleAudioFile(folder / "768k.wav").size()), 16000, 2);
}

TEST(AudioConverter, AFileTooLongToHoldFailsNamingItsDurationBeforeItIsGathered) {
    // The limit stands in for the machine's memory: 2 s of 16 kHz samples.
    const AudioConverter converter(std::nullopt, false, 2 * 16000 * sizeof(float));
    lorvane::testing::TemporaryFolder folder;
    lorvane::testing::writeFile(folder / "ten-seconds.wav", pcmWav(1, 16000, 10 * 16000 * 2));
    lorvane::testing::writeFile(folder / "one-second.wav", pcmWav(1, 16000, 16000 * 2));
    // Ten seconds of 16-bit mono is 320000 bytes of data; the error gives both durations as
    // h:mm:ss.
    EXPECT_EQ(errorText([&] { converter.resampleAudioFile(folder / "ten-seconds.wav"); }),
              "Audio conversion failed: the audio lasts 0:00:10, longer than the 0:00:02 that can be held in memory "
              "at once");
    EXPECT_EQ(converter.resampleAudioFile(folder / "one-second.wav").size(), 16000u);
    // Resampling holds only its output: 2 s at 44.1 kHz fit, 3 s do not.
    lorvane::testing::writeFile(folder / "cd.wav", pcmWav(1, 44100, 2 * 44100 * 2));
    // Two seconds at 44.1 kHz resample to 32000 floats, exactly the 128000-byte limit, though the
    // 88200 input samples alone would be larger; three seconds need 48000 floats and fail.
    EXPECT_NEAR(static_cast<double>(converter.resampleAudioFile(folder / "cd.wav").size()), 32000, 2);
    lorvane::testing::writeFile(folder / "long-cd.wav", pcmWav(1, 44100, 3 * 44100 * 2));
    EXPECT_NE(errorText([&] { converter.resampleAudioFile(folder / "long-cd.wav"); }).find("the audio lasts 0:00:03"),
              std::string::npos);
}

TEST(AudioConverter, ANamedPipeIsRefusedWithoutBlocking) {
    // With no writer, opening the pipe for reading would wait for ever.
    lorvane::testing::TemporaryFolder folder;
    ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
    // /dev/zero, a device without an end, is refused at the open step too.
    for (const std::filesystem::path& path : {folder / "pipe.wav", std::filesystem::path("/dev/zero")}) {
        try {
            AudioConverter().resampleAudioFile(path);
            ADD_FAILURE() << path << " was read";
        } catch (const platform::AudioFileError& error) {
            EXPECT_EQ(error.operation(), platform::AudioFileError::Operation::open) << path;
        }
    }
}

TEST(AudioConverter, ResamplingKeepsThePassBandAndSuppressesWhatIsAboveTheNewNyquist) {
    const AudioConverter converter;
    // One second of a 1 kHz tone at 44.1 kHz gives about 16000 samples at full level.
    const std::vector<float> tone = converter.resample(sine(1000, 44100, 44100, 0.5f), 44100);
    EXPECT_NEAR(static_cast<double>(tone.size()), 16000, 2);
    EXPECT_NEAR(decibels(rms(middle(tone)) / (0.5 / std::sqrt(2))), 0, 0.1);

    // 10 kHz is above the new Nyquist frequency of 8 kHz and must come out at least 60 dB down.
    const std::vector<float> high = converter.resample(sine(10000, 44100, 44100, 0.5f), 44100);
    EXPECT_LT(decibels(rms(middle(high)) / (0.5 / std::sqrt(2))), -60);

    // A sweep up to 7.5 kHz comes out as the exact sweep at the new instants,
    // to within float rounding, flat to the top of the band.
    const auto sweep = [](double seconds) {
        // The phase's derivative gives an instantaneous frequency of 20 + 7480 × t / 4 Hz, rising
        // from 20 Hz to 7500 Hz over the 4 seconds.
        return 0.4 * std::sin(2 * std::numbers::pi * (20 * seconds + (7500 - 20) * seconds * seconds / 8));
    };
    std::vector<float> rising(4 * 44100);
    for (size_t i = 0; i < rising.size(); ++i) rising[i] = static_cast<float>(sweep(i / 44100.0));
    const std::vector<float> swept = converter.resample(rising, 44100);
    ASSERT_NEAR(static_cast<double>(swept.size()), 64000, 2);
    double signal = 0, noise = 0;
    // The first and last twentieth are skipped to stay clear of the resampler's edges, and the
    // rest must match the ideal sweep with an error at least 140 dB below it.
    for (size_t i = swept.size() / 20; i < swept.size() - swept.size() / 20; ++i) {
        const double exact = sweep(i / 16000.0);
        signal += exact * exact;
        noise += (swept[i] - exact) * (swept[i] - exact);
    }
    EXPECT_GT(10 * std::log10(signal / noise), 140);

    // Empty input gives empty output, and input already at the target rate is returned unchanged.
    EXPECT_EQ(converter.resample({}, 44100), std::vector<float>{});
    const std::vector<float> same = sine(300, 16000, 1000, 0.7f);
    EXPECT_EQ(converter.resample(same, 16000), same);
}

TEST(AudioConverter, ThreeOrMoreChannelsAreMixedAndInterpolatedByHand) {
    platform::ScopedSystemLogRecorder recorder;
    const AudioConverter converter(std::nullopt, true);

    // Each channel is a ramp offset by 0.01 per channel, so the channel mix stays a ramp and
    // interpolation has an exact answer.
    const auto ramp = [](int channel, uint32_t frame) { return static_cast<float>(frame) * 0.001f + channel * 0.01f; };
    const PCMBuffer six = makeBuffer({48000, 6, SampleType::float32, false}, 4800, ramp);
    const std::vector<float> sixResult = converter.resampleBuffer(six);
    // 48000 to 16000 Hz is a step of exactly 3, so output i is the mix of input frame 3 × i.
    ASSERT_EQ(sixResult.size(), 1600u);
    for (size_t i : {size_t{0}, size_t{1}, size_t{777}, size_t{1599}}) {
        float sum = 0;
        for (int c = 0; c < 6; ++c) sum += ramp(c, static_cast<uint32_t>(3 * i));
        // The comparison is exact, so the expected value is formed in float as the channel sum
        // times 1/6.
        EXPECT_EQ(sixResult[i], sum * (1.0f / 6)) << i;
    }
    EXPECT_TRUE(recorder->contains(platform::SystemLogType::debug,
                                   "Manual resampling: 6 channels → mono, 48000.0Hz → 16000.0Hz"));

    // A non-integer step interpolates between neighbours; interleaved data is read with its stride.
    const PCMBuffer three = makeBuffer({44100, 3, SampleType::float32, true}, 441, ramp);
    const std::vector<float> threeResult = converter.resampleBuffer(three);
    ASSERT_EQ(threeResult.size(), 160u);
    for (size_t i = 0; i < threeResult.size(); ++i) {
        // Output i lies at input position i × 2.75625; the mean of channels 0, 1 and 2 adds 0.01
        // to the ramp.
        const double position = i * 44100.0 / 16000.0;
        const double expected = position * 0.001 + 0.01;  // the mix of the three ramps is linear
        EXPECT_NEAR(threeResult[i], i == 159 && position > 440 ? (440 * 0.001 + 0.01) : expected, 1e-5) << i;
    }

    // Integer samples cannot be mixed by hand.
    PCMBuffer integers = *PCMBuffer::make({48000, 3, SampleType::int16, false}, 10);
    integers.setFrameLength(10);
    // Only float samples are mixed by hand; 16-bit input with three channels fails.
    EXPECT_EQ(errorText([&] { converter.resampleBuffer(integers); }), "Failed to create conversion buffer");
}

TEST(AudioConverter, TwoChannelBuffersGoThroughTheResampler) {
    platform::ScopedSystemLogRecorder recorder;
    const AudioConverter converter(std::nullopt, true);
    // Left carries a 0.6 sine and right silence, so the mix is a 0.3 sine.
    const std::vector<float> left = sine(1000, 48000, 48000, 0.6f);
    const PCMBuffer stereo = makeBuffer({48000, 2, SampleType::float32, false}, 48000,
                                        [&](int c, uint32_t i) { return c == 0 ? left[i] : 0.0f; });
    const std::vector<float> result = converter.resampleBuffer(stereo);
    EXPECT_NEAR(static_cast<double>(result.size()), 16000, 2);
    EXPECT_NEAR(decibels(rms(middle(result)) / (0.3 / std::sqrt(2))), 0, 0.1);
    // Exactly one line is logged under AudioConverter, giving input and output counts and their
    // ratio in doubleText's format.
    const std::vector<std::string> lines = recorder->messages("AudioConverter");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Audio conversion: 48000 samples → " + std::to_string(result.size()) +
                            " samples, ratio: " + platform::doubleText(result.size() / 48000.0));

    // A buffer already in the target format is copied as it is.
    const std::vector<float> mono = sine(440, 16000, 500, 0.2f);
    const PCMBuffer target = makeBuffer(AudioFormat::monoFloat(16000), 500, [&](int, uint32_t i) { return mono[i]; });
    EXPECT_EQ(converter.resampleBuffer(target), mono);
}

TEST(AudioConverter, SampleBuffers) {
    const AudioConverter converter;
    SampleBuffer buffer;
    buffer.numSamples = 1600;
    // A buffer without a format description, or with an empty one, gets the same error.
    EXPECT_EQ(errorText([&] { converter.resampleSampleBuffer(buffer); }),
              "Sample buffer is missing a valid audio format description.");
    buffer.formatDescription = platform::AudioFormatDescription{};
    EXPECT_EQ(errorText([&] { converter.resampleSampleBuffer(buffer); }),
              "Sample buffer is missing a valid audio format description.");

    buffer.formatDescription->streamDescription = platform::AudioStreamDescription{16000, 2, 24, false, false};
    EXPECT_EQ(errorText([&] { converter.resampleSampleBuffer(buffer); }),
              "Failed to create a source audio format description for CMSampleBuffer.");

    // Interleaved 16-bit stereo: left 0.5 constant, right −0.25 constant.
    buffer.formatDescription->streamDescription = platform::AudioStreamDescription{16000, 2, 16, false, false};
    buffer.data.resize(1600 * 4 - 2);
    // Data two bytes short of 1600 stereo 16-bit frames fails the copy with dataTooShortStatus in
    // the message.
    EXPECT_EQ(errorText([&] { converter.resampleSampleBuffer(buffer); }),
              "Failed to copy samples from CMSampleBuffer (status: " +
                  std::to_string(SampleBuffer::dataTooShortStatus) + ")");
    buffer.data.resize(1600 * 4);
    for (size_t i = 0; i < 1600; ++i) {
        const int16_t frame[2] = {16384, -8192};
        std::memcpy(buffer.data.data() + 4 * i, frame, 4);
    }
    // The extracted buffer keeps the source's 16 kHz interleaved 16-bit stereo, all 1600 frames.
    const PCMBuffer extracted = converter.extractAVAudioPCMBuffer(buffer);
    EXPECT_EQ(extracted.frameLength(), 1600u);
    EXPECT_EQ(extracted.format(), (AudioFormat{16000, 2, SampleType::int16, true}));
    const std::vector<float> result = converter.resampleSampleBuffer(buffer);
    ASSERT_EQ(result.size(), 1600u);
    // 16384 / 32768 = 0.5 and -8192 / 32768 = -0.25, whose average is 0.125; at 16 kHz the 1600
    // frames give 1600 samples.
    EXPECT_NEAR(result[800], 0.125f, 1e-6);

    EXPECT_EQ(AudioConverterError::conversionFailed(std::nullopt).what(),
              std::string("Audio conversion failed: Unknown error"));
    EXPECT_EQ(AudioConverterError::failedToCreateConverter().what(), std::string("Failed to create audio converter"));
}
