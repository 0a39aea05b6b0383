#pragma once

#include "LorvaneCore/ModelIntegrity/ModelFetchProgress.h"
#include "LorvaneCore/Pipeline/PipelineStage.h"

#include <optional>
#include <string>

namespace lorvane {

// Where one queue item stands. Equal when the case and its payload are equal.
struct QueueItemState {
    enum class Kind { waiting, running, addingSpeakers, done, failed, cancelled };

    Kind kind = Kind::waiting;
    PipelineStage stage = PipelineStage::preparingModel;  // running
    std::optional<double> fraction;                       // running, addingSpeakers
    std::optional<ModelFetchProgress> models;             // addingSpeakers, while the speaker models are fetched
    std::string message;                                  // failed

    static QueueItemState waiting() { return {}; }
    static QueueItemState running(PipelineStage stage, std::optional<double> fraction) {
        QueueItemState state = of(Kind::running);
        state.stage = stage;
        state.fraction = fraction;
        return state;
    }
    static QueueItemState addingSpeakers(std::optional<double> fraction) {
        QueueItemState state = of(Kind::addingSpeakers);
        state.fraction = fraction;
        return state;
    }
    // Adding speakers while their models are downloaded and checked; the
    // fraction is the fetch's.
    static QueueItemState fetchingSpeakerModels(const ModelFetchProgress& progress) {
        QueueItemState state = of(Kind::addingSpeakers);
        state.fraction = progress.fraction();
        state.models = progress;
        return state;
    }
    static QueueItemState done() { return of(Kind::done); }
    static QueueItemState failed(std::string message) {
        QueueItemState state = of(Kind::failed);
        state.message = std::move(message);
        return state;
    }
    static QueueItemState cancelled() { return of(Kind::cancelled); }

    // Done, failed or cancelled.
    bool isFinished() const { return kind == Kind::done || kind == Kind::failed || kind == Kind::cancelled; }
    // The text is ready: done, or adding speakers.
    bool hasText() const { return kind == Kind::done || kind == Kind::addingSpeakers; }

    friend bool operator==(const QueueItemState&, const QueueItemState&) = default;

private:
    static QueueItemState of(Kind kind) {
        QueueItemState state;
        state.kind = kind;
        return state;
    }
};

}  // namespace lorvane
