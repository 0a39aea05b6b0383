#pragma once

#include "Platform/Concurrency/Channel.h"
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsSynthesisOutput.h"

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace vokaline::PocketTtsSynthesizer {

// What a frame producer sends: a frame, or the error that ends the stream.
struct FrameEvent {
    std::optional<AudioFrame> frame;
    std::exception_ptr error;
};

using FrameChannel = platform::Channel<FrameEvent>;

// The reader's end of an unbounded stream of frames. next() gives the frames
// in order and none at the end, or throws the producer's error after the
// frames before it. cancel(), or destroying the last copy, tells the producer
// that nobody reads any more.
class FrameStream {
public:
    explicit FrameStream(std::shared_ptr<FrameChannel> channel);

    // The same stream, keeping `owner` (its producer's owner) alive until its last copy goes.
    FrameStream keeping(std::shared_ptr<const void> owner) const;

    // Waits for the next frame; none at the end, after cancel() or when `stop` is requested.
    std::optional<AudioFrame> next(std::stop_token stop = {});
    void cancel();

private:
    std::shared_ptr<const void> owner_;
    std::shared_ptr<platform::ChannelReceiver<FrameEvent>> receiver_;
    std::shared_ptr<FrameChannel> channel_;
};

// The producer's end: frames pushed after the reader has gone are dropped.
class FrameSink {
public:
    explicit FrameSink(std::shared_ptr<FrameChannel> channel) : channel_(std::move(channel)) {}

    void yield(AudioFrame frame) { channel_->push(FrameEvent{std::move(frame), nullptr}); }
    void finish() { channel_->close(); }
    void fail(std::exception_ptr error) {
        channel_->push(FrameEvent{std::nullopt, std::move(error)});
        channel_->close();
    }

private:
    std::shared_ptr<FrameChannel> channel_;
};

}  // namespace vokaline::PocketTtsSynthesizer
