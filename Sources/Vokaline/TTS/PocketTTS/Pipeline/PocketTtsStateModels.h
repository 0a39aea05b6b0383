#pragma once

#include <memory>

namespace coreml {
class MLModel;
}

namespace vokaline {

// The two functions of the stateful flow-LM model: `prefill` writes
// conditioning into the key/value cache, `generate` makes one latent frame.
// Both declare the same state buffers, so one state serves them.
struct PocketTtsStateModels {
    std::shared_ptr<coreml::MLModel> prefill;
    std::shared_ptr<coreml::MLModel> generate;
};

}  // namespace vokaline
