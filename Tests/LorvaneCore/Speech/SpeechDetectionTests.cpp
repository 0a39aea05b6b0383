/*
 * Checks speech detection end to end: detectSpeech turning a detector's start and end events,
 * chunk by chunk, into timed segments; condense deciding from the silence fraction whether to
 * write a shortened WAV; writeCondensed laying each kept segment down followed by a silent gap;
 * CondensedAudio mapping condensed times back to the original; the WAV writer's header and
 * quantisation; and the errors and cancellation on unreadable or stopped input. ScriptedDetector
 * replays events chosen per chunk, scriptedVad runs the package's VadManager over a scripted
 * model, and one test uses a real compiled Silero model. Each test writes its inputs into one
 * temporary folder and its condensed output into another while the log is captured.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Speech/SpeechDetection.h"
#include "LorvaneCore/Speech/SpeechDetectionError.h"
#include "LorvaneCore/Speech/WAVWriter.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Speech/SpeechTestSupport.h"
#include "Vokaline/Hub/HubTestSupport.h"
#include "Vokaline/VAD/VadManager.h"
#include "Vokaline/VAD/VadTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

using namespace lorvane;
using lorvane::testing::anyLineMatches;
using lorvane::testing::TemporaryFolder;
using lorvane::testing::thrownBy;
using lorvane::testing::writeFloatWav;
using vokaline::VadSegment;
using vokaline::VadStreamEvent;
namespace fs = std::filesystem;

namespace {

// Answers chunk n with the event scripted for it (at a sample index), and can
// ask for a stop while it handles a chunk.
class ScriptedDetector : public SpeechDetector {
public:
    // Starts from the package's initial state; the scripted answers never depend on it.
    vokaline::VadStreamState makeStreamState() const override { return vokaline::VadStreamState::initial(); }
    vokaline::VadStreamResult processStreamingChunk(std::span<const float> piece, const vokaline::VadStreamState& state,
                                                    const vokaline::VadSegmentationConfig&, bool returnSeconds,
                                                    int timeResolution) override {
        // Detection asks for positions as sample indices at a resolution of 1, the units the event
        // tables below are written in.
        EXPECT_FALSE(returnSeconds);
        EXPECT_EQ(timeResolution, 1);
        vokaline::VadStreamResult result;
        result.state = state;
        // Advances the processed count by the piece's length, so the returned state keeps counting
        // samples across chunks.
        result.state.processedSamples += static_cast<int64_t>(piece.size());
        // The event, if any, is looked up by this call's number, counting from 0.
        const auto event = events.find(chunks);
        if (event != events.end()) result.event = VadStreamEvent{event->second.first, event->second.second, {}};
        // The stop is requested while this chunk is handled; the chunk is still counted, and the
        // cancellation test expects no later chunk to be asked for.
        if (stopAtChunk && *stopAtChunk == chunks) stop->request_stop();
        ++chunks;
        return result;
    }

    // Chunk number mapped to the event kind and the sample index it happened at.
    std::map<int, std::pair<VadStreamEvent::Kind, int64_t>> events;
    std::optional<int> stopAtChunk;
    // Must point to a live stop source whenever stopAtChunk is set.
    std::stop_source* stop = nullptr;
    int chunks = 0;
};

constexpr auto start = VadStreamEvent::Kind::speechStart;
constexpr auto end = VadStreamEvent::Kind::speechEnd;

// Blocks of 4,096 constant samples.
std::vector<float> blocks(const std::vector<float>& values) { return lorvane::testing::scriptedSignal(values); }

std::vector<float> zeros(std::size_t count) { return std::vector<float>(count, 0.0f); }

class SpeechDetectionTest : public ::testing::Test {
protected:
    fs::path wav(const std::string& name, const std::vector<float>& samples) {
        const fs::path path = folder / name;
        writeFloatWav(path, samples);
        return path;
    }
    // The package's VadManager with its default config over a scripted model, so segments come
    // from the package's own segmentation rather than a table.
    static std::unique_ptr<VadSpeechDetector> scriptedVad() {
        return std::make_unique<VadSpeechDetector>(std::make_shared<vokaline::VadManager>(
            vokaline::VadConfig::defaultConfig(), lorvane::testing::scriptedVadModel()));
    }
    // Assumes the plain 44-byte header checked in the writer test and reads every following two
    // bytes as one sample.
    static std::vector<int16_t> samplesOf(const fs::path& condensed) {
        const std::string bytes = lorvane::testing::readFile(condensed);
        std::vector<int16_t> samples((bytes.size() - 44) / 2);
        std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
        return samples;
    }

    // Inputs go into folder and condensed files into output, so a test can check that output alone
    // stays empty.
    TemporaryFolder folder;
    TemporaryFolder output;
    LogCapture captured;
};

}  // namespace

TEST_F(SpeechDetectionTest, EventsBecomeSegments) {
    // Times are sample indices over 16,000: an end without a start opens 0.1 s before it, clamped
    // at 0, so 8000 gives 0.4–0.5 and 800 gives 0–0.05; a start not before its end gives nothing;
    // an open start runs to the file's end, 24,576 ÷ 16,000 = 1.536 s.
    const struct {
        const char* name;
        std::map<int, std::pair<VadStreamEvent::Kind, int64_t>> events;
        std::vector<std::pair<double, double>> segments;
    } cases[] = {
        {"start and end", {{1, {start, 1600}}, {3, {end, 8000}}}, {{0.1, 0.5}}},
        {"end without start", {{3, {end, 8000}}}, {{0.4, 0.5}}},
        {"end without start near zero", {{0, {end, 800}}}, {{0.0, 0.05}}},
        {"end without start at zero", {{0, {end, 0}}}, {}},
        {"start not before end", {{1, {start, 8000}}, {2, {end, 8000}}}, {}},
        {"two in turn",
         {{0, {start, 0}}, {1, {end, 1600}}, {2, {start, 9600}}, {4, {end, 16000}}},
         {{0.0, 0.1}, {0.6, 1.0}}},
        {"open at the end", {{2, {start, 4800}}}, {{0.3, 6 * 4096 / 16000.0}}},
    };
    // Six 4,096-sample chunks of silence; the scripted detector alone decides what is speech.
    const fs::path audio = wav("six.wav", zeros(6 * 4096));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDetector detector;
        detector.events = c.events;
        std::vector<double> progress;
        const auto segments =
            SpeechDetection::detectSpeech(audio, detector, [&](double value) { progress.push_back(value); });
        ASSERT_EQ(segments.size(), c.segments.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_DOUBLE_EQ(segments[i].startTime, c.segments[i].first);
            EXPECT_DOUBLE_EQ(segments[i].endTime, c.segments[i].second);
        }
        // One call and one progress report per chunk, the last reaching 1.0.
        EXPECT_EQ(detector.chunks, 6);
        EXPECT_EQ(progress.size(), 6u);
        EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    }
}

TEST_F(SpeechDetectionTest, CondensesWithThePackagesDetector) {
    std::vector<float> values(24, 0.0f);
    // Blocks 4 to 13 are loud, so the loud stretch runs from 4 × 4,096 = 16,384 samples (1.024 s)
    // to 14 × 4,096 = 57,344 (3.584 s).
    for (int block = 4; block <= 13; ++block) values[block] = 0.9f;
    const fs::path audio = wav("blocks.wav", blocks(values));
    auto detector = scriptedVad();

    const auto segments = SpeechDetection::detectSpeech(audio, *detector);
    ASSERT_EQ(segments.size(), 1u);
    // The segment is that stretch widened by 0.1 s on each side: 1.024 − 0.1 = 0.924 and 3.584 +
    // 0.1 = 3.684.
    EXPECT_NEAR(segments[0].startTime, 0.924, 1e-9);
    EXPECT_NEAR(segments[0].endTime, 3.684, 1e-9);

    const double duration = 24 * 4096 / 16000.0;
    const auto condensed = SpeechDetection::condense(audio, duration, *detector, {}, {}, output.path());
    ASSERT_TRUE(condensed);
    ASSERT_EQ(condensed->spans.size(), 1u);
    EXPECT_NEAR(condensed->spans[0].originalStart, 0.924, 1e-9);
    EXPECT_EQ(condensed->spans[0].condensedStart, 0.0);
    EXPECT_NEAR(condensed->spans[0].duration, 2.76, 1e-9);
    // 2.76 s of speech plus the 0.15 s gap written after it; the log's 52% is 1 − 2.91 ÷ 6.144 ≈
    // 0.526.
    EXPECT_NEAR(condensed->condensedSeconds, 2.91, 1e-9);
    EXPECT_DOUBLE_EQ(condensed->originalSeconds, duration);
    EXPECT_EQ(condensed->url.parent_path(), output.path());
    // The condensed file goes into the given folder, named with eight hexadecimal digits followed
    // by -speech.wav.
    EXPECT_TRUE(std::regex_match(condensed->url.filename().string(), std::regex("[0-9A-F]{8}-speech\\.wav")));
    EXPECT_TRUE(
        anyLineMatches(captured.messages(),
                       R"(VAD: речи 2\.8 с из 6\.1 с, вырезано 52% за \d+\.\d\d с \(×\d+ от реального времени\))"));

    // The copy starts 0.1 s before the loud blocks, holds them whole and 0.1 s after.
    const auto samples = samplesOf(condensed->url);
    // 2.76 s and 0.15 s at 16 kHz: 44,160 speech samples and 2,400 of gap.
    ASSERT_EQ(samples.size(), 44160u + 2400u);
    EXPECT_EQ(samples[1599], 0);
    // The 0.1 s before the loud blocks is 1,600 samples; 0.9 × 32,767 = 29,490.3 is truncated to
    // 29,490.
    EXPECT_EQ(samples[1600], 29490);
    EXPECT_EQ(samples[1600 + 10 * 4096 - 1], 29490);
    EXPECT_EQ(samples[1600 + 10 * 4096], 0);
    condensed->cleanUp();
    EXPECT_FALSE(fs::exists(condensed->url));
    // A second cleanUp on a file already removed must not throw.
    condensed->cleanUp();  // already gone: no error
}

TEST_F(SpeechDetectionTest, DecidesByTheSilenceFraction) {
    // No speech at all.
    auto detector = scriptedVad();
    const fs::path quiet = wav("quiet.wav", zeros(8 * 4096));
    // Silence everywhere means no segments, which condense reports as noSpeechFound rather than as
    // an empty result.
    const auto none = thrownBy<SpeechDetectionError>([&] { SpeechDetection::condense(quiet, 2.0, *detector); });
    EXPECT_EQ(none.kind(), SpeechDetectionError::Kind::noSpeechFound);
    EXPECT_STREQ(none.what(), "В записи не нашлось речи");

    // Nine seconds of speech in ten: 0.09999999999999998 of silence, kept whole.
    const fs::path ten = wav("ten.wav", zeros(160000));
    ScriptedDetector scripted;
    // Speech from sample 0 to 144,000 is 9 s of 10; 1 − 9/10 in doubles falls just under 0.1, so
    // condense writes no file and logs 9%.
    scripted.events = {{0, {start, 0}}, {36, {end, 144000}}};
    EXPECT_FALSE(SpeechDetection::condense(ten, 10.0, scripted, {}, {}, output.path()));
    EXPECT_TRUE(
        anyLineMatches(captured.messages(),
                       R"(VAD: тишины 9% — вырезать нечего, распознаю файл целиком \(поиск занял \d+\.\d\d с\))"));

    // No duration: a silence fraction of 0.
    ScriptedDetector again;
    again.events = scripted.events;
    // With a duration of 0 the silence fraction is taken as 0, so nothing is condensed and the
    // output folder stays empty.
    EXPECT_FALSE(SpeechDetection::condense(ten, 0.0, again, {}, {}, output.path()));
    EXPECT_TRUE(anyLineMatches(captured.messages(), R"(VAD: тишины 0% — .*)"));
    EXPECT_TRUE(fs::is_empty(output.path()));

    // The threshold includes 0.1 itself, which is why the doubles' 1 − 9/10, just below it, is not
    // condensed.
    EXPECT_TRUE(SpeechDetection::isWorthCondensing(0.1));
    EXPECT_FALSE(SpeechDetection::isWorthCondensing(0.0999));
    EXPECT_FALSE(SpeechDetection::isWorthCondensing(1 - 9.0 / 10.0));
}

TEST_F(SpeechDetectionTest, WritesSegmentsEachFollowedByAGap) {
    // 40 s whose sample i holds (i mod 1000) ÷ 1000, so every copied sample shows where it came from.
    std::vector<float> source(40 * 16000);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i % 1000) / 1000.0f;
    const fs::path audio = wav("forty.wav", source);
    // The 50–52 s segment lies past the 40 s end and the 39.99 s one has no length; neither yields
    // a span.
    const std::vector<VadSegment> segments = {{10.0, 12.0}, {30.0, 33.0}, {50.0, 52.0}, {39.99, 39.99}};

    const CondensedAudio condensed = SpeechDetection::writeCondensed(audio, segments, output.path());
    // Each span is followed by a 0.15 s gap, so the second starts at 2 + 0.15 = 2.15 and the total
    // is 2 + 0.15 + 3 + 0.15 = 5.3 s.
    EXPECT_EQ(condensed.spans, (std::vector<SpeechSpan>{{10.0, 0.0, 2.0}, {30.0, 2.15, 3.0}}));
    EXPECT_NEAR(condensed.condensedSeconds, 5.3, 1e-9);
    EXPECT_DOUBLE_EQ(condensed.originalSeconds, 40.0);
    EXPECT_NEAR(condensed.removedFraction(), 34.7 / 40.0, 1e-12);
    // 44 header bytes plus two bytes per sample for 2 s, a gap, 3 s and a gap at 16 kHz.
    EXPECT_EQ(fs::file_size(condensed.url), 44u + 2 * (32000 + 2400 + 48000 + 2400));

    const auto samples = samplesOf(condensed.url);
    // What the writer makes of source sample i: its value scaled by 32,767 and truncated.
    const auto expected = [&](std::size_t sourceIndex) {
        return static_cast<int16_t>(static_cast<float>(sourceIndex % 1000) / 1000.0f * 32767.0f);
    };
    // The first span starts at 10 s, sample 160,000; its 32,000 samples are followed by 2,400
    // zeros, then by the 30 s span from sample 480,000.
    EXPECT_EQ(samples[0], expected(160000));
    EXPECT_EQ(samples[31999], expected(191999));
    EXPECT_EQ(samples[32000], 0);
    EXPECT_EQ(samples[34399], 0);
    EXPECT_EQ(samples[34400], expected(480000));
    EXPECT_EQ(samples[34400 + 47999], expected(527999));
}

TEST_F(SpeechDetectionTest, MapsCondensedTimesBack) {
    CondensedAudio condensed;
    condensed.spans = {{10.0, 0.0, 2.0}, {30.0, 2.15, 3.0}};
    // A time inside a span maps linearly (1.0 → 11.0); a time in the gap after a span maps to that
    // span's end (2.1 → 12.0); past the last span it maps to the last span's end (9.0 → 33.0), and
    // before the first to the first span's start (−1.0 → 10.0).
    const std::pair<double, double> times[] = {{1.0, 11.0}, {2.1, 12.0}, {2.15, 30.0}, {9.0, 33.0}, {-1.0, 10.0}};
    for (const auto& [condensedTime, original] : times)
        EXPECT_DOUBLE_EQ(condensed.originalTime(condensedTime), original);
    // The range end is not mapped on its own: 1.5–2.5 gives 11.5 and 11.5 + 1.0, and a reversed
    // range collapses to its mapped start.
    EXPECT_EQ(condensed.originalRange(1.5, 2.5), std::make_pair(11.5, 12.5));
    EXPECT_EQ(condensed.originalRange(2.0, 1.0), std::make_pair(12.0, 12.0));
    // With no spans a time comes back unchanged.
    EXPECT_EQ(CondensedAudio{}.originalTime(4.5), 4.5);
}

TEST_F(SpeechDetectionTest, EveryKeptSampleMapsBackToTheSampleItWasCopiedFrom) {
    // Source sample i holds (2 × (i mod 16383) + 2) ÷ 32768, which the writer keeps as the odd
    // 2 × (i mod 16383) + 1: a kept sample names its source modulo 16383, and the gaps stay 0.
    constexpr int64_t period = 16383;
    std::vector<float> source(25 * 16000);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float>(2 * (static_cast<int64_t>(i) % period) + 2) / 32768.0f;
    const fs::path audio = wav("ramp.wav", source);
    // Spans whose condensed starts, added up in seconds, come out above their first frame's time.
    const std::vector<VadSegment> segments = {{1.35, 3.347},    {4.116, 6.211},  {6.942, 7.409},   {8.895, 11.806},
                                              {12.345, 13.761}, {14.921, 15.83}, {16.207, 17.213}, {18.018, 19.727},
                                              {20.472, 21.343}, {21.783, 23.924}};

    const CondensedAudio condensed = SpeechDetection::writeCondensed(audio, segments, output.path());
    ASSERT_EQ(condensed.spans.size(), segments.size());
    const std::vector<int16_t> samples = samplesOf(condensed.url);
    int64_t kept = 0;
    int64_t worst = 0;
    for (std::size_t frame = 0; frame < samples.size(); ++frame) {
        if (samples[frame] == 0) continue;
        ++kept;
        // Recovers the source index modulo the period from the odd kept value.
        const int64_t copiedFrom = (samples[frame] - 1) / 2;
        const double original = condensed.originalTime(static_cast<double>(frame) / 16000.0);
        // Maps the frame's condensed time back and reduces the original sample index modulo the
        // period, so the two can be compared.
        const int64_t mapped = static_cast<int64_t>(std::llround(original * 16000.0)) % period;
        const int64_t distance = std::abs(mapped - copiedFrom);
        // Distance is taken around the period, so 16,382 against 0 counts as 1.
        worst = std::max(worst, std::min(distance, period - distance));
    }
    // Ten spans, each followed by a 0.15 s gap: without the gaps, the count equals exactly the
    // nonzero samples.
    EXPECT_EQ(kept, std::llround((condensed.condensedSeconds - 0.15 * 10) * 16000));
    EXPECT_LE(worst, 1) << "a kept sample mapped away from its source";
}

TEST_F(SpeechDetectionTest, WriterQuantisesAndFillsTheHeader) {
    const fs::path path = folder / "out.wav";
    WAVWriter writer(path, 16000, 1);
    const std::vector<float> values = {1.0f, 2.0f, -1.0f, -3.0f, 0.5f, -0.5f, std::numeric_limits<float>::quiet_NaN()};
    writer.append(values);
    writer.append(zeros(16000 - values.size()));
    writer.close();

    const std::string bytes = lorvane::testing::readFile(path);
    // 16,000 one-channel 16-bit samples are 32,000 data bytes after the 44-byte header.
    ASSERT_EQ(bytes.size(), 32044u);
    const auto u32 = [&](std::size_t at) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size counts everything after its own first 8 bytes: 32,044 − 8.
    EXPECT_EQ(u32(4), 32036u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u32(24), 16000u);
    // Byte rate: 16,000 samples a second × 2 bytes.
    EXPECT_EQ(u32(28), 32000u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 32000u);
    const auto samples = samplesOf(path);
    // Scaling by 32,767 truncates 0.5 to 16,383, clamps 2 and −3 to ±32,767 (−1 gives −32,767, not
    // −32,768) and turns NaN into 32,767.
    EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 7),
              (std::vector<int16_t>{32767, 32767, -32767, -32767, 16383, -16383, 32767}));

    // Creating replaces what was there.
    WAVWriter again(path, 8000, 1);
    again.close();
    // A new writer replaces the file; closed with no samples, the file is only the 44-byte header.
    EXPECT_EQ(fs::file_size(path), 44u);
}

TEST_F(SpeechDetectionTest, UnreadableAudioAndCancellation) {
    ScriptedDetector detector;
    const auto empty =
        thrownBy<SpeechDetectionError>([&] { SpeechDetection::detectSpeech(wav("empty.wav", {}), detector); });
    EXPECT_EQ(empty.kind(), SpeechDetectionError::Kind::audioUnreadable);
    // An empty WAV is unreadable with its own reason.
    EXPECT_STREQ(empty.what(), "Не удалось прочитать звук для поиска речи: пустой файл");

    std::string noise(5000, '\0');
    // These bytes form no audio file, so the reader's own message follows the fixed prefix.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    lorvane::testing::writeFile(folder / "noise.wav", noise);
    const auto unreadable =
        thrownBy<SpeechDetectionError>([&] { SpeechDetection::detectSpeech(folder / "noise.wav", detector); });
    EXPECT_EQ(unreadable.kind(), SpeechDetectionError::Kind::audioUnreadable);
    EXPECT_TRUE(std::string(unreadable.what())
                    .starts_with("Не удалось прочитать звук для поиска речи: The audio file "
                                 "“noise.wav” couldn’t be opened"))
        << unreadable.what();
    // Neither unreadable file got as far as the detector.
    EXPECT_EQ(detector.chunks, 0);

    std::stop_source stop;
    detector.stop = &stop;
    // The stop is requested while chunk 2 is handled, out of ten, so chunks 0 to 2 run and the
    // next is never asked for.
    detector.stopAtChunk = 2;
    EXPECT_THROW(SpeechDetection::detectSpeech(wav("long.wav", zeros(10 * 4096)), detector, {}, stop.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(detector.chunks, 3) << "stopped before the chunk after the request";
}

TEST_F(SpeechDetectionTest, SpokenSentenceThroughTheRealDetector) {
    auto detector = std::make_unique<VadSpeechDetector>(std::make_shared<vokaline::VadManager>(
        vokaline::VadConfig::defaultConfig(),
        coreml::MLModel::load(lorvane::testing::vadFixture("Silero/silero-vad-unified-256ms-v6.0.0.mlmodelc"))));
    const fs::path audio = lorvane::testing::vadFixture("speech-single.wav");
    const double duration = 2.0 + 2.84625 + 3.0;  // the sentence between 2 s and 3 s of silence

    const auto condensed = SpeechDetection::condense(audio, duration, *detector, {}, {}, output.path());
    ASSERT_TRUE(condensed);
    ASSERT_EQ(condensed->spans.size(), 1u);
    const SpeechSpan& span = condensed->spans[0];
    // The bounds are loose around the sentence, since the real model sets the exact edges.
    EXPECT_GT(span.originalStart, 1.2);
    EXPECT_LT(span.originalStart, 2.1);
    EXPECT_GT(span.originalEnd(), 4.7);
    EXPECT_LT(span.originalEnd(), 6.0);
    // One span means one trailing 0.15 s gap.
    EXPECT_NEAR(condensed->condensedSeconds, span.duration + 0.15, 1e-9);
    // A word one second into the condensed file lies inside the spoken sentence.
    const auto [wordStart, wordEnd] = condensed->originalRange(1.0, 1.4);
    // 1.0–1.4 s of condensed audio must map inside the sentence, 2.0 to 2.0 + 2.84625 s.
    EXPECT_GT(wordStart, 2.0);
    EXPECT_LT(wordEnd, 4.85);
    condensed->cleanUp();
}
