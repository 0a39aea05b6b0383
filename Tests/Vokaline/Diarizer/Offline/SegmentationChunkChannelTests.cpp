/*
 * Exercises SegmentationChunkChannel as a queue between a producer and a consumer. push adds
 * chunks, and finish closes the channel, optionally with an error. next hands out chunks in order,
 * then an empty value or the stored error, and a stop token can wake it. After consumerGone, push
 * reports false.
 */
#include "Platform/Concurrency/CancellationError.h"
#include "Vokaline/Diarizer/Offline/Extraction/SegmentationChunkChannel.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// Only chunkIndex is set, which is enough to follow the order of delivery.
SegmentationChunk chunk(int64_t index) {
    SegmentationChunk made;
    made.chunkIndex = index;
    return made;
}

}  // namespace

TEST(SegmentationChunkChannel, DeliversInOrderThenTheEndOrTheError) {
    SegmentationChunkChannel channel;
    EXPECT_TRUE(channel.push(chunk(0)));
    EXPECT_TRUE(channel.push(chunk(1)));
    channel.finish();
    EXPECT_EQ(channel.next({})->chunkIndex, 0);
    EXPECT_EQ(channel.next({})->chunkIndex, 1);
    // Once the end is reached, every later next keeps returning an empty value.
    EXPECT_FALSE(channel.next({}).has_value());
    EXPECT_FALSE(channel.next({}).has_value());

    SegmentationChunkChannel failing;
    failing.push(chunk(7));
    failing.finish(std::make_exception_ptr(std::runtime_error("source broke")));
    EXPECT_EQ(failing.next({})->chunkIndex, 7) << "what was queued is still delivered";
    // The error surfaces only after the queued chunk has been taken.
    EXPECT_THROW(failing.next({}), std::runtime_error);
}

TEST(SegmentationChunkChannel, AConsumerOnAnotherThreadWaitsForTheProducer) {
    SegmentationChunkChannel channel;
    std::vector<int64_t> received;
    // The consumer loops until next returns empty, which happens only after finish; all 100 chunks
    // must arrive in push order.
    std::jthread consumer([&] {
        while (auto next = channel.next({})) received.push_back(next->chunkIndex);
    });
    for (int64_t i = 0; i < 100; ++i) channel.push(chunk(i));
    channel.finish();
    consumer.join();
    ASSERT_EQ(received.size(), 100u);
    for (int64_t i = 0; i < 100; ++i) EXPECT_EQ(received[static_cast<size_t>(i)], i);
}

TEST(SegmentationChunkChannel, AStopRequestWakesAWaitingConsumerAndAGoneConsumerIsReported) {
    SegmentationChunkChannel channel;
    std::stop_source stop;
    bool cancelled = false;
    // The channel stays empty, so next blocks until the stop request wakes it with a
    // CancellationError.
    std::jthread consumer([&] {
        try {
            (void)channel.next(stop.get_token());
        } catch (const platform::CancellationError&) {
            cancelled = true;
        }
    });
    stop.request_stop();
    consumer.join();
    EXPECT_TRUE(cancelled);

    channel.consumerGone();
    EXPECT_FALSE(channel.push(chunk(1)));
}
