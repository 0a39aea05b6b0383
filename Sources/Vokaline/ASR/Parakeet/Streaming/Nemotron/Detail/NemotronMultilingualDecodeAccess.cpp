/*
 * Lets pipeline code and tests drive the multilingual manager's decode stage one step at a time.
 * Each function holds the manager's mutex for its whole call. The caller takes a State from
 * startState and threads it through decodeGreedy or drainFrame.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/Detail/NemotronMultilingualDecodeAccess.h"

#include <mutex>

namespace vokaline::nemotron {

using State = MultilingualDecodeAccess::State;

State MultilingualDecodeAccess::startState(const Manager& manager) {
    std::lock_guard lock(manager.mutex_);
    State state;
    // All three fields are copied under one lock, so they come from the same moment of the
    // manager's state.
    state.currentToken = manager.lastToken_;
    state.currentH = manager.hState_;
    state.currentC = manager.cState_;
    return state;
}

void MultilingualDecodeAccess::decodeGreedy(Manager& manager, const coreml::MLMultiArray& encoded,
                                            const coreml::MLMultiArray* encoderProj, int64_t numFrames, State& state) {
    std::lock_guard lock(manager.mutex_);
    manager.decodeFramesGreedy(manager.checkChunkFrames(encoded, encoderProj, numFrames), state);
}

void MultilingualDecodeAccess::drainFrame(Manager& manager, const coreml::MLMultiArray& encoded,
                                          const coreml::MLMultiArray* encoderProj, int64_t frame,
                                          const Manager::ModelPointer& decoder, State& state) {
    std::lock_guard lock(manager.mutex_);
    // Asks checkChunkFrames for frame + 1 frames, the count that ends at `frame`; frame 3 needs at
    // least 4 frames.
    const auto chunk = manager.checkChunkFrames(encoded, encoderProj, frame + 1);
    manager.drainFrame(manager.prepareFrame(chunk, frame), frame, decoder, state);
}

void MultilingualDecodeAccess::setAbsoluteFrameBase(Manager& manager, int64_t frameBase) {
    std::lock_guard lock(manager.mutex_);
    manager.absoluteFrameBase_ = frameBase;
}

}  // namespace vokaline::nemotron
