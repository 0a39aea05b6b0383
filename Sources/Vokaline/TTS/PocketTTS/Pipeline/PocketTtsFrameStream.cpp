/*
 * Gives the reader's end of a frame channel: next() turns events into frames or rethrows the
 * producer's error, and cancel() reports the reader gone.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"

namespace vokaline::PocketTtsSynthesizer {

FrameStream::FrameStream(std::shared_ptr<FrameChannel> channel)
    : receiver_(std::make_shared<platform::ChannelReceiver<FrameEvent>>(channel)), channel_(std::move(channel)) {}

// The copy shares the receiver and channel, so a frame read through one copy is gone from the
// other.
FrameStream FrameStream::keeping(std::shared_ptr<const void> owner) const {
    FrameStream kept = *this;
    kept.owner_ = std::move(owner);
    return kept;
}

std::optional<AudioFrame> FrameStream::next(std::stop_token stop) {
    std::optional<FrameEvent> event = receiver_->next(std::move(stop));
    if (!event) return std::nullopt;
    if (event->error) std::rethrow_exception(event->error);
    return std::move(event->frame);
}

void FrameStream::cancel() { channel_->consumerGone(); }

}  // namespace vokaline::PocketTtsSynthesizer
