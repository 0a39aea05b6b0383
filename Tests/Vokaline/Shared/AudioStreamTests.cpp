/*
 * Exercises AudioStream, which gathers written samples into fixed-length, possibly overlapping
 * chunks with start times and either hands them to a bound callback or keeps them for polling.
 * Collector's callback reduces each chunk to a Delivered record, so a whole sequence of deliveries
 * compares in one check. The expectations rely on numbered(n, s) yielding s, s + 1, … (from 1 when
 * s is omitted), so a delivered value gives its sample position. The tests cover sizes and
 * creation errors, startup and chunking strategies, timestamped writes, polling, callbacks that
 * unbind or throw, rate conversion and asynchronous callbacks.
 */
#include "Vokaline/Shared/AudioStream.h"
#include "Vokaline/Support/AudioTestSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;
using vokaline::test::numbered;

namespace {

// Summary of one delivered chunk; defaulted equality compares every field, so whole delivery lists
// compare at once.
struct Delivered {
    size_t size;
    double start;
    float first;
    float last;
    friend bool operator==(const Delivered&, const Delivered&) = default;
};

// Lets gtest print Delivered values when an expectation fails.
std::ostream& operator<<(std::ostream& out, const Delivered& d) {
    return out << "{" << d.size << " @" << d.start << " " << d.first << "…" << d.last << "}";
}

struct Collector {
    std::vector<Delivered> chunks;
    void bindTo(AudioStream& stream) {
        stream.bind([this](const std::vector<float>& chunk, double start) {
            // Reading front and back assumes the stream never delivers an empty chunk.
            chunks.push_back({chunk.size(), start, chunk.front(), chunk.back()});
        });
    }
    // Returns the deliveries so far and empties the list, so each check sees only what the last
    // write produced.
    std::vector<Delivered> take() { return std::exchange(chunks, {}); }
};

}  // namespace

TEST(AudioStream, SizesAndCreationErrors) {
    // The third argument sets the time of the first sample, as the starts of 10.0 below show. One
    // second at the default 16 kHz is 16000 samples, the skip defaults to the whole chunk (no
    // overlap), and the buffer holds two chunks.
    const AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 16000);
    EXPECT_EQ(stream.overlapSize(), 0);
    EXPECT_EQ(stream.chunkOverlap(), 0.0);
    EXPECT_EQ(stream.bufferCapacity(), 32000);

    struct Case {
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        AudioStreamError::Code code;
        std::string text;
    };
    // 0.00003 s is 0.48 samples and rounds to none. A 2 s skip exceeds the 1 s chunk, and a
    // 0.00003 s skip rounds to none. A 0.5 s buffer cannot hold a 1 s chunk. Each error's text
    // carries its code number.
    const std::vector<Case> cases = {
        {0.00003, std::nullopt, std::nullopt, AudioStreamError::Code::invalidChunkDuration,
         "The operation couldn’t be completed. (Vokaline.AudioStreamError error 2.)"},
        {1.0, 2.0, std::nullopt, AudioStreamError::Code::invalidChunkSkip,
         "The operation couldn’t be completed. (Vokaline.AudioStreamError error 1.)"},
        {1.0, 0.00003, std::nullopt, AudioStreamError::Code::invalidChunkSkip,
         "The operation couldn’t be completed. (Vokaline.AudioStreamError error 1.)"},
        {1.0, std::nullopt, 0.5, AudioStreamError::Code::bufferTooSmall,
         "The operation couldn’t be completed. (Vokaline.AudioStreamError error 0.)"},
    };
    for (const Case& c : cases) {
        try {
            // Construction must throw; reaching the next line records a failure.
            AudioStream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, c.capacity);
            ADD_FAILURE() << c.duration;
        } catch (const AudioStreamError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.what(), c.text);
        }
    }
    // Half a sample rounds away from zero: 0.00003125 s at 16 kHz is one sample.
    EXPECT_EQ(AudioStream(0.00003125, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk).chunkSize(),
              1);
}

TEST(AudioStream, StartupStrategiesDeliverAtTheExpectedTimes) {
    struct Case {
        Startup startup;
        std::vector<std::vector<Delivered>> perWrite;  // after writes of 16000, then 8000, 8000
    };
    // 1 s chunks, a 0.5 s skip and start time 10. waitForFullChunk delivers once 16000 samples
    // exist and then every 8000 more, 0.5 s later each time. startSilent pretends 8000 zeros came
    // first, so its first chunk starts at 9.5. rampUpChunkSize delivers a short 8000-sample chunk
    // at 10.0 and then the full one.
    const std::vector<Case> cases = {
        {Startup::waitForFullChunk,
         {{{16000, 10.0, 1, 16000}}, {{16000, 10.5, 8001, 24000}}, {{16000, 11.0, 16001, 32000}}}},
        // The silent past: the first chunk is 8000 zeros then the first 8000 samples.
        {Startup::startSilent,
         {{{16000, 9.5, 0, 8000}, {16000, 10.0, 1, 16000}},
          {{16000, 10.5, 8001, 24000}},
          {{16000, 11.0, 16001, 32000}}}},
        {Startup::rampUpChunkSize,
         {{{8000, 10.0, 1, 8000}, {16000, 10.0, 1, 16000}},
          {{16000, 10.5, 8001, 24000}},
          {{16000, 11.0, 16001, 32000}}}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh stream, so deliveries from one strategy cannot reach the next.
        AudioStream stream(1.0, 0.5, 10, Chunking::useFixedSkip, c.startup);
        Collector collector;
        collector.bindTo(stream);
        const std::vector<float> samples = numbered(32000);
        stream.write(std::span(samples).first(16000));
        EXPECT_EQ(collector.take(), c.perWrite[0]) << static_cast<int>(c.startup);
        stream.write(std::span(samples).subspan(16000, 8000));
        EXPECT_EQ(collector.take(), c.perWrite[1]) << static_cast<int>(c.startup);
        stream.write(std::span(samples).subspan(24000, 8000));
        EXPECT_EQ(collector.take(), c.perWrite[2]) << static_cast<int>(c.startup);
    }

    // Ramp-up delivers its first, shorter chunk after half the samples.
    AudioStream ramp(1.0, 0.5, 10, Chunking::useFixedSkip, Startup::rampUpChunkSize);
    Collector collector;
    collector.bindTo(ramp);
    // 8000 samples suffice here, where waitForFullChunk would deliver nothing yet.
    ramp.write(numbered(8000));
    EXPECT_EQ(collector.take(), (std::vector<Delivered>{{8000, 10.0, 1, 8000}}));
}

TEST(AudioStream, BacklogsFollowTheChunkingStrategy) {
    const std::vector<float> samples = numbered(48000);
    // Capacity is 1.5 s = 24000 samples and the start time is 5; one write of 48000 exceeds it.
    // useMostRecent delivers only the newest chunk, samples 32001–48000, starting at 5 + 32000 /
    // 16000 = 7.0.
    AudioStream recent(1.0, 0.5, 5, Chunking::useMostRecent, Startup::waitForFullChunk, 16000, 1.5);
    Collector newest;
    newest.bindTo(recent);
    recent.write(samples);
    EXPECT_EQ(newest.take(), (std::vector<Delivered>{{16000, 7.0, 32001, 48000}}));
    // The callback consumed that chunk, so nothing is left to poll.
    EXPECT_FALSE(recent.hasNewChunk());
    // Without a callback, the next chunk waits for readChunkIfAvailable.
    recent.unbind();
    recent.write(numbered(8000, 48001));  // 8000 kept + 8000 new make the next chunk
    const auto next = recent.readChunkIfAvailable();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->chunk.front(), 40001);
    // 7.5 is 7.0 plus the 0.5 s skip.
    EXPECT_EQ(next->chunkStartTime, 7.5);

    // useFixedSkip keeps the skip spacing over the 24000 samples the buffer retained
    // (24001–48000), giving chunks at 6.5 and 7.0; chunks before those are not delivered.
    AudioStream fixed(1.0, 0.5, 5, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 1.5);
    Collector every;
    every.bindTo(fixed);
    fixed.write(samples);
    EXPECT_EQ(every.take(), (std::vector<Delivered>{{16000, 6.5, 24001, 40000}, {16000, 7.0, 32001, 48000}}));
    fixed.write(numbered(8000, 48001));
    EXPECT_EQ(every.take(), (std::vector<Delivered>{{16000, 7.5, 40001, 56000}}));
}

TEST(AudioStream, WritesAlignToTheirTime) {
    // Start time 0, 1 s chunks with a 0.5 s skip and no callback, so chunks are read by polling.
    const auto stream = [] { return AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk); };
    const std::vector<float> first = numbered(1600, 1);
    const std::vector<float> second = numbered(1600, 10001);

    struct Case {
        double secondTime;
        float at4000;
        size_t held;  // samples in the buffer after the second write
    };
    // First write at 0.3 inserts 3200 zeros (the samples occupy 0.2…0.3 s); the
    // second at 0.4 follows on, at 0.35 it overwrites the last 800.
    for (const Case& c : std::vector<Case>{{0.4, 801, 6400}, {0.35, 10001, 5600}}) {
        AudioStream s = stream();
        // At 0.4 the second block lands at sample 4800, so chunk[4000] is first[800] = 801 and
        // 6400 samples are held. At 0.35 it lands at 4000, putting 10001 there and holding 5600.
        s.write(first, 0.3);
        s.write(second, c.secondTime);
        s.write(numbered(16000 - c.held, 20001));  // completes the first chunk exactly
        const auto chunk = s.readChunkIfAvailable();
        ASSERT_TRUE(chunk.has_value()) << c.secondTime;
        EXPECT_EQ(chunk->chunkStartTime, 0.0);
        // The 3200 inserted zeros lead the chunk.
        EXPECT_EQ(std::count(chunk->chunk.begin(), chunk->chunk.begin() + 3200, 0.0f), 3200);
        EXPECT_EQ(chunk->chunk[3200], 1);
        EXPECT_EQ(chunk->chunk[4000], c.at4000) << c.secondTime;
        EXPECT_EQ(chunk->chunk[c.held - 1], 11600) << c.secondTime;
        EXPECT_EQ(chunk->chunk[c.held], 20001) << c.secondTime;
    }

    // A time that is not a usable number (an invalid timestamp from a live
    // source) leaves the samples where they would go without one.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300}) {
        AudioStream s = stream();
        // Both writes are appended as if untimed, so samples 1–16000 make the chunk starting at 0.
        s.write(numbered(8000), bad);
        s.write(numbered(8000, 8001), bad);
        const auto chunk = s.readChunkIfAvailable();
        ASSERT_TRUE(chunk.has_value()) << bad;
        EXPECT_EQ(chunk->chunkStartTime, 0.0) << bad;
        EXPECT_EQ(chunk->chunk.front(), 1) << bad;
        EXPECT_EQ(chunk->chunk.back(), 16000) << bad;
    }

    // Arriving earlier than the buffer start moves the start back.
    AudioStream early = stream();
    // 1600 samples ending at 0.05 s begin at −0.05 s, before the buffer's start of 0.
    early.write(numbered(1600), 0.05);
    early.write(numbered(16000 - 1600, 5001));
    EXPECT_EQ(early.readChunkIfAvailable()->chunkStartTime, -0.05);
}

TEST(AudioStream, EmptyWritesPollingAndCallbacksThatUnbindOrFail) {
    // Capacity 3 s = 48000 samples, enough to keep every chunk of a 32000-sample write.
    AudioStream stream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 3.0);
    int calls = 0;
    stream.bind([&](const std::vector<float>&, double) { ++calls; });
    // An empty write with a time produces neither a callback nor a pollable chunk.
    stream.write(std::vector<float>{}, 0.7);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(stream.readChunkIfAvailable().has_value());

    // Without a callback chunks wait to be polled.
    stream.unbind();
    stream.write(numbered(32000));
    EXPECT_TRUE(stream.hasNewChunk());
    // 32000 samples in 16000-sample chunks with an 8000-sample skip give starts 0, 0.5 and 1.0;
    // the loop ends when a read returns empty.
    std::vector<double> starts;
    while (auto chunk = stream.readChunkIfAvailable()) starts.push_back(chunk->chunkStartTime);
    EXPECT_EQ(starts, (std::vector<double>{0.0, 0.5, 1.0}));
    // After the loop drained the stream, withChunkIfAvailable returns no value.
    EXPECT_FALSE(stream.withChunkIfAvailable([](std::vector<float>, double) { return 1; }).has_value());

    // A callback that unbinds itself gets nothing more from the same write.
    AudioStream once(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 3.0);
    std::vector<double> seen;
    once.bind([&](const std::vector<float>&, double start) {
        seen.push_back(start);
        // Unbinding inside the callback stops delivery of the rest of this write; those chunks
        // stay for polling.
        once.unbind();
    });
    once.write(numbered(32000));
    EXPECT_EQ(seen, (std::vector<double>{0.0}));
    EXPECT_EQ(once.readChunkIfAvailable()->chunkStartTime, 0.5);

    // A failing callback fails the write; its chunk is consumed, the later ones stay.
    AudioStream failing(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 3.0);
    failing.bind([](const std::vector<float>&, double) { throw std::runtime_error("consumer broke"); });
    // The callback's exception escapes write.
    EXPECT_THROW(failing.write(numbered(32000)), std::runtime_error);
    failing.unbind();
    // The template argument chooses the sample type handed to the function. The chunk at 0 went to
    // the failed callback, so the first one left starts at 0.5.
    const auto body = failing.withChunkIfAvailable<std::vector<double>>(
        [](std::vector<double> chunk, double start) { return std::make_pair(chunk.size(), start); });
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, std::make_pair(size_t{16000}, 0.5));
}

TEST(AudioStream, BuffersAreConvertedToTheStreamRate) {
    // An 8 kHz stream with 0.5 s chunks, 4000 samples each.
    AudioStream stream(0.5, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 8000);
    Collector collector;
    collector.bindTo(stream);
    // 0.5 s of 16 kHz stereo float audio, 8000 frames. Converted to 8 kHz it fills exactly one
    // 4000-sample chunk.
    platform::PCMBuffer buffer = *platform::PCMBuffer::make({16000, 2, platform::SampleType::float32, false}, 8000);
    buffer.setFrameLength(8000);
    for (int c = 0; c < 2; ++c) std::fill_n(buffer.floatChannelData(c), 8000, c == 0 ? 0.5f : 0.3f);
    stream.write(buffer);
    const std::vector<Delivered> chunks = collector.take();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size, 4000u);
    EXPECT_EQ(chunks[0].start, 0.0);

    // A default SampleBuffer with only numSamples set makes the write throw and adds no chunk.
    platform::SampleBuffer missing;
    missing.numSamples = 10;
    EXPECT_THROW(stream.write(missing), AudioConverterError);
    EXPECT_FALSE(stream.hasNewChunk());
}

TEST(AudioStream, AsynchronousCallbacksRunOnTheirOwnTask) {
    AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk);
    std::promise<std::pair<size_t, double>> received;
    // Binding with a TaskPriority runs the callback as its own task, here taking samples as
    // double; the promise carries its result back to the test thread.
    stream.bind(TaskPriority::utility,
                std::function<void(std::vector<double>, double)>([&](std::vector<double> chunk, double start) {
                    received.set_value({chunk.size(), start});
                }));
    stream.write(numbered(16000));
    auto future = received.get_future();
    // The timeout bounds the test if the callback never runs.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), std::make_pair(size_t{16000}, 0.0));
}

TEST(AudioStream, AsynchronousChunksArriveInOrderPerStreamOffTheWriter) {
    constexpr int streamCount = 3;
    constexpr int chunksPerStream = 100;
    // Callbacks run off the test thread, and the test reads the same data afterwards. Each
    // callback writes only to its own stream's Received, under that entry's mutex.
    struct Received {
        std::mutex mutex;
        std::vector<Delivered> chunks;
        bool onWriter = false;
    };
    std::promise<void> allReceived;
    // Counts callbacks across all streams; the one that brings the count to 300 resolves
    // allReceived.
    std::atomic<int> total{0};
    std::vector<Received> received(streamCount);
    std::vector<std::unique_ptr<AudioStream>> streams;
    const auto writer = std::this_thread::get_id();
    for (int s = 0; s < streamCount; ++s) {
        // 0.01 s is 160 samples with no overlap, so each 160-sample write yields exactly one
        // chunk.
        streams.push_back(
            std::make_unique<AudioStream>(0.01, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk));
        streams.back()->bind(TaskPriority::utility, [&, s](std::vector<float> chunk, double start) {
            // Uneven callback times would reorder chunks that ran side by side.
            std::this_thread::sleep_for(std::chrono::microseconds((static_cast<int>(chunk.front()) * 37) % 300));
            {
                std::lock_guard lock(received[s].mutex);
                received[s].chunks.push_back({chunk.size(), start, chunk.front(), chunk.back()});
                // Records whether any callback ran on the writing thread.
                received[s].onWriter |= std::this_thread::get_id() == writer;
            }
            if (total.fetch_add(1) + 1 == streamCount * chunksPerStream) allReceived.set_value();
        });
    }
    // Writes go round-robin over the streams. Chunk i of each stream holds values i·160 + 1 to
    // i·160 + 160 and starts at i × 0.01 s.
    for (int i = 0; i < chunksPerStream; ++i)
        for (auto& stream : streams) stream->write(numbered(160, static_cast<float>(i * 160 + 1)));
    ASSERT_EQ(allReceived.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    for (int s = 0; s < streamCount; ++s) {
        SCOPED_TRACE(s);
        std::lock_guard lock(received[s].mutex);
        // Chunks must arrive in write order for each stream, in spite of the uneven sleeps.
        ASSERT_EQ(received[s].chunks.size(), static_cast<size_t>(chunksPerStream));
        for (int i = 0; i < chunksPerStream; ++i) {
            const Delivered& chunk = received[s].chunks[i];
            EXPECT_EQ(chunk.first, static_cast<float>(i * 160 + 1)) << "chunk " << i;
            EXPECT_EQ(chunk.last, static_cast<float>(i * 160 + 160)) << "chunk " << i;
            EXPECT_NEAR(chunk.start, i * 0.01, 1e-9) << "chunk " << i;
        }
        // No callback may have run on the writer thread.
        EXPECT_FALSE(received[s].onWriter);
    }
}
