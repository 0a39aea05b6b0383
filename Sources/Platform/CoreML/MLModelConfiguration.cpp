/*
 * Gives each model one thread per processor the process may use by default, and names compute-unit
 * values for messages.
 */
#include "Platform/CoreML/MLModelConfiguration.h"

#include "Platform/Concurrency/UsableProcessors.h"

namespace coreml {

int defaultModelThreadCount() { return static_cast<int>(platform::usableProcessorCount()); }

std::string describe(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // A value cast from an integer outside the four enumerators ends up here and prints as its
    // number, e.g. 7 gives "7".
    return std::to_string(static_cast<int>(units));
}

}  // namespace coreml
