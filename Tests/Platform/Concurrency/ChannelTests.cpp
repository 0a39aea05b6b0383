/*
 * Tests Channel and ChannelReceiver: values arrive in push order and then the end, a second close
 * changes nothing, and the termination handler runs once. A dropped receiver ends the channel and
 * refuses later pushes, many producer threads feed one consumer, and a stop token wakes a consumer
 * waiting on an open channel.
 */
#include "Platform/Concurrency/Channel.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using platform::Channel;
using platform::ChannelReceiver;

TEST(Channel, DeliversInOrderThenTheEndAndEndsOnce) {
    auto channel = std::make_shared<Channel<int>>();
    int terminations = 0;
    channel->setTerminationHandler([&] { ++terminations; });
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(channel->push(i));
    channel->close();
    // The second close is a no-op, so the handler count stays at one.
    channel->close();
    // A push after close returns false and queues nothing.
    EXPECT_FALSE(channel->push(9));
    EXPECT_EQ(terminations, 1);
    ChannelReceiver<int> receiver(channel);
    EXPECT_EQ(receiver.next(), 0);
    EXPECT_EQ(receiver.next(), 1);
    // Values queued before close are still handed out, by next or tryNext, before the end shows as
    // nullopt.
    EXPECT_EQ(receiver.tryNext(), 2);
    EXPECT_EQ(receiver.next(), std::nullopt);
    channel->setTerminationHandler([&] { ++terminations; });  // after the end: at once
    EXPECT_EQ(terminations, 2);
}

TEST(Channel, ADroppedReceiverRefusesLaterValuesAndEndsTheChannel) {
    auto channel = std::make_shared<Channel<std::string>>();
    int terminations = 0;
    channel->setTerminationHandler([&] { ++terminations; });
    {
        ChannelReceiver<std::string> receiver(channel);
        EXPECT_TRUE(channel->push("kept until the receiver goes"));
        ChannelReceiver<std::string> moved(std::move(receiver));  // the moved-from end reports nothing
        EXPECT_EQ(terminations, 0);
    }
    // Leaving the scope destroys the receiver, which ends the channel and drops the string it
    // still held, so the count is one and nothing stays queued.
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(channel->queuedCount(), 0u);
    EXPECT_FALSE(channel->push("refused"));
    channel->close();
    // A close after the channel has already ended does not run the handler again.
    EXPECT_EQ(terminations, 1);
}

TEST(Channel, ProducersOnManyThreadsAndAConsumerThatWaitsOrStops) {
    auto channel = std::make_shared<Channel<int>>();
    std::vector<int> received;
    std::jthread consumer([&] {
        while (auto value = channel->next()) received.push_back(*value);
    });
    {
        std::vector<std::jthread> producers;
        for (int p = 0; p < 4; ++p)
            producers.emplace_back([&, p] {
                for (int i = 0; i < 1000; ++i) channel->push(p * 1000 + i);
            });
    }
    // The producers are jthreads, so leaving the block above joined them all; only then does close
    // let the consumer's next return nullopt once the queue is empty.
    channel->close();
    consumer.join();
    ASSERT_EQ(received.size(), 4000u);
    std::vector<int> last(4, -1);
    for (int value : received) {  // each producer's values keep their order
        // A value is p * 1000 + i, so value / 1000 names its producer and value % 1000 its place,
        // e.g. 2417 is producer 2's value 417; only each producer's own order is checked, not how
        // producers interleave.
        EXPECT_GT(value % 1000, last[value / 1000]);
        last[value / 1000] = value % 1000;
    }

    // A stop request wakes a consumer that waits on an open, empty channel.
    Channel<int> open;
    std::stop_source stop;
    std::atomic<bool> ended = false;
    std::jthread waiter([&] {
        // With stop requested, next returns nullopt although the channel was never closed.
        EXPECT_EQ(open.next(stop.get_token()), std::nullopt);
        ended = true;
    });
    stop.request_stop();
    waiter.join();
    EXPECT_TRUE(ended);
}
