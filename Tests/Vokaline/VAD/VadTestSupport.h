#pragma once

#include "Platform/CoreML/MLModel.h"
#include "TestPaths.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lorvane::testing {

inline std::filesystem::path vadFixture(const std::string& name) {
    return std::filesystem::path(VOKALINE_VAD_FIXTURES_DIR) / name;
}

// A scripted detector model: its probability is the chunk's first sample
// (clipped to 0 ... 1), its hidden state counts steps and its cell state adds
// up the 64 context samples it received.
inline std::shared_ptr<coreml::MLModel> scriptedVadModel(const std::string& name = "ScriptedVad") {
    return coreml::MLModel::load(vadFixture(name + ".mlmodelc"));
}

// One 4096-sample chunk per value, every sample that value: the scripted
// model answers with these probabilities.
inline std::vector<float> scriptedSignal(const std::vector<float>& probabilities) {
    std::vector<float> samples;
    for (float p : probabilities) samples.insert(samples.end(), 4096, p);
    return samples;
}

}  // namespace lorvane::testing
