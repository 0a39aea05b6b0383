#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/Streaming/Detail/NamedArrayProvider.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vokaline {

// Greedy RNN-T decoding of one Nemotron encoder output: per frame up to ten
// non-blank symbols, each step through the fused decoder_joint when given,
// else the prediction network ("token", "token_length", "h_in", "c_in" ->
// "decoder_out", "h_out", "c_out") then the joint network ("encoder",
// "decoder" -> "logits"), the token being the arg-max of the logits. It works
// on its own state and hands it back; its step arrays are reused from call to
// call, so a step allocates nothing of its own. One caller at a time.
class NemotronChunkDecoder {
public:
    static constexpr int maxSymbolsPerFrame = 10;

    struct Models {
        std::shared_ptr<coreml::MLModel> decoder;
        std::shared_ptr<coreml::MLModel> joint;
        std::shared_ptr<coreml::MLModel> decoderJoint;  // optional
    };

    struct Outcome {
        std::vector<int64_t> tokenIds;
        std::vector<int64_t> tokenFrames;  // frame within the encoder output
        int32_t lastToken = 0;
        std::shared_ptr<coreml::MLMultiArray> hState;
        std::shared_ptr<coreml::MLMultiArray> cState;
    };

    NemotronChunkDecoder();

    // Decodes every frame of `encoded` ([1, D, T], checked by the caller) from
    // the given state, which is never written. Errors: ASRError.processingFailed
    // ("Fused decoder_joint failed", "Decoder failed", "Joint failed",
    // "Unexpected <name> output (shape [...], type N)"), prediction errors unchanged.
    Outcome decode(const Models& models, const coreml::MLMultiArray& encoded, int64_t blankIdx, int32_t lastToken,
                   const std::shared_ptr<coreml::MLMultiArray>& hState,
                   const std::shared_ptr<coreml::MLMultiArray>& cState);

private:
    // A buffer of `pool` that is neither `a` nor `b`, shaped like `like`.
    std::shared_ptr<coreml::MLMultiArray> freeBuffer(std::array<std::shared_ptr<coreml::MLMultiArray>, 3>& pool,
                                                     const coreml::MLMultiArray& like,
                                                     const std::shared_ptr<coreml::MLMultiArray>& a,
                                                     const std::shared_ptr<coreml::MLMultiArray>& b);
    int64_t chosenToken(const coreml::MLMultiArray& logits);

    std::shared_ptr<coreml::MLMultiArray> token_;        // [1, 1] Int32
    std::shared_ptr<coreml::MLMultiArray> tokenLength_;  // [1] Int32 = 1
    std::shared_ptr<coreml::MLMultiArray> encoderStep_;  // [1, D, 1]
    std::shared_ptr<coreml::MLMultiArray> decoderStep_;  // [1, H, 1]
    std::array<std::shared_ptr<coreml::MLMultiArray>, 3> hidden_;
    std::array<std::shared_ptr<coreml::MLMultiArray>, 3> cell_;
    std::vector<float> logits_;  // for logits that are not contiguous Float32
    streaming::NamedArrayProvider predictionInputs_{{"token", "token_length", "h_in", "c_in"}};
    streaming::NamedArrayProvider fusedInputs_{{"token", "token_length", "h_in", "c_in", "encoder"}};
    streaming::NamedArrayProvider jointInputs_{{"encoder", "decoder"}};
};

}  // namespace vokaline
