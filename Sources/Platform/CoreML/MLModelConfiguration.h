#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace onnxgraph {
struct PreparedWeightsRoom;
}

namespace coreml {

// Where a model may run, with the platform's raw values. Stored and
// reported; every model here runs on the CPU whatever is chosen.
enum class MLComputeUnits : int32_t {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

std::string describe(MLComputeUnits units);  // "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"

// One thread per processor the process may use (its affinity and its
// control group's CPU quota).
int defaultModelThreadCount();

// Settings a model is loaded with. The compute units and the GPU flag do not
// change how the CPU interpreter computes; they are kept so callers can read
// back what they set.
struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // How many threads one prediction may keep busy, its caller's included
    // (below 1 counts as 1). The work runs on the process-wide task pool.
    int threadCount = defaultModelThreadCount();
    // The function of a multifunction folder to load; none loads the
    // folder's default function (or its only graph).
    std::optional<std::string> functionName{};
    // Keeps the weights packed for this processor in a file beside each
    // graph file ("<graph file>.packed", about the size of the weights),
    // written at the first load and mapped by the later ones while the
    // graph file stays the same; a folder that cannot be written keeps none.
    bool keepsPreparedWeights = false;
    // The free space those copies must leave on their volume, and who is
    // told of those not kept (Platform/ONNX/PreparedWeightsRoom.h); none: a
    // copy is written whenever its folder takes it.
    std::shared_ptr<const onnxgraph::PreparedWeightsRoom> preparedWeightsRoom{};

    bool operator==(const MLModelConfiguration&) const = default;
};

}  // namespace coreml
