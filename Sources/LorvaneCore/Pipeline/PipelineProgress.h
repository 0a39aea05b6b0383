#pragma once

#include "LorvaneCore/Pipeline/PipelineStage.h"

#include <optional>

namespace lorvane {

// A stage with how much of it is done (0…1, stored as given), when it has a measure.
struct PipelineProgress {
    PipelineStage stage = PipelineStage::preparingModel;
    std::optional<double> fraction;

    friend bool operator==(const PipelineProgress&, const PipelineProgress&) = default;
};

}  // namespace lorvane
