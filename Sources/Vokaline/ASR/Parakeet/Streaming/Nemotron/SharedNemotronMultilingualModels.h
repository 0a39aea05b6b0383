#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"

#include <memory>

namespace vokaline {

// One variant folder's models, configuration and vocabulary, loaded once and
// shared read-only by every multilingual recognizer that takes them; each
// recognizer keeps its own stream state.
struct SharedNemotronMultilingualModels {
    std::shared_ptr<const coreml::MLModel> preprocessor;
    std::shared_ptr<const coreml::MLModel> encoder;
    std::shared_ptr<const coreml::MLModel> decoder;
    std::shared_ptr<const coreml::MLModel> joint;
    std::shared_ptr<const coreml::MLModel> decoderJoint;
    std::shared_ptr<const coreml::MLModel> decoderJointArgmax;
    std::shared_ptr<const coreml::MLModel> decoderJointNoEncProj;
    std::shared_ptr<const coreml::MLModel> jointNoEncProjBatched;
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    coreml::MLModelConfiguration mlConfiguration;
};

}  // namespace vokaline
