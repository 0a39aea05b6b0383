#pragma once

#include "Vokaline/ASR/Parakeet/Unified/UnifiedConfig.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace coreml {
class MLModel;
class MLMultiArray;
}  // namespace coreml

namespace vokaline {

// Greedy transducer decoding of the unified encoder's output over the
// single-step prediction network ("targets", "target_length", "h_in", "c_in"
// → "decoder", "h_out", "c_out") and the joint network that picks the token
// itself ("encoder_step", "decoder_step" → "token_id", optional
// "token_prob"). The state carries over between calls, so windows decode as
// one utterance; it is the state before the last emitted token was consumed,
// with that token, so every call first runs one prediction step. A call that
// fails changes nothing. One caller at a time.
class UnifiedRnntDecoder {
public:
    struct Emission {
        int64_t token = 0;
        int64_t frame = 0;  // global encoder frame
        float prob = 0;     // 0 when the joint network gives none

        friend bool operator==(const Emission&, const Emission&) = default;
    };
    // Local frames [lower, upper).
    struct FrameRange {
        int64_t lower = 0;
        int64_t upper = 0;
    };

    // Zero states, the blank as the last token. Throws
    // ASRError::processingFailed for a blank id outside the 32-bit range.
    UnifiedRnntDecoder(std::shared_ptr<coreml::MLModel> decoderModel,
                       std::shared_ptr<coreml::MLModel> jointDecisionModel, UnifiedConfig config);
    ~UnifiedRnntDecoder();
    UnifiedRnntDecoder(const UnifiedRnntDecoder&) = delete;
    UnifiedRnntDecoder& operator=(const UnifiedRnntDecoder&) = delete;

    void reset();

    // The emissions over frames of `encoded` ([1, D, T] of Float16, Float32,
    // Double or Int32, any strides), each frame's index plus
    // globalFrameOffset. Throws ASRError::processingFailed "Unified decoder:
    // invalid input (…)" for another encoder output or a range outside
    // [0, T], "Unified decoder failed" for a missing prediction output,
    // "Unified joint decision missing token_id"; prediction errors pass.
    std::vector<Emission> decode(const coreml::MLMultiArray& encoded, FrameRange frameRange, int64_t globalFrameOffset);

    const UnifiedConfig& config() const { return config_; }
    const std::shared_ptr<coreml::MLMultiArray>& hState() const { return hState_; }
    const std::shared_ptr<coreml::MLMultiArray>& cState() const { return cState_; }
    int32_t lastToken() const { return lastToken_; }

private:
    struct DecoderStep;
    DecoderStep runDecoder(int32_t token, const std::shared_ptr<coreml::MLMultiArray>& h,
                           const std::shared_ptr<coreml::MLMultiArray>& c);
    std::shared_ptr<coreml::MLMultiArray> zeroState() const;

    std::shared_ptr<coreml::MLModel> decoderModel_;
    std::shared_ptr<coreml::MLModel> jointDecisionModel_;
    UnifiedConfig config_;
    std::shared_ptr<coreml::MLMultiArray> hState_;
    std::shared_ptr<coreml::MLMultiArray> cState_;
    int32_t lastToken_ = 0;
    // Step arrays reused by every step: "targets", "target_length" = 1 and
    // the encoder frame (remade when the width changes).
    std::shared_ptr<coreml::MLMultiArray> targets_;
    std::shared_ptr<coreml::MLMultiArray> targetLength_;
    std::shared_ptr<coreml::MLMultiArray> encoderStep_;
};

}  // namespace vokaline
