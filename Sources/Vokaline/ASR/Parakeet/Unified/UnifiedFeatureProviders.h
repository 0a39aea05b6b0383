#pragma once

#include "Platform/CoreML/MLFeatureProvider.h"

#include <memory>

// The inputs of the unified model's three networks. Each provider wraps the
// arrays it was built from (never copied) and answers only its own names;
// among them it chooses by the name's form, as the models' inputs are named.
namespace vokaline {

// "mel" and "mel_length".
class UnifiedEncoderFeatureProvider : public coreml::MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(std::shared_ptr<coreml::MLMultiArray> mel,
                                  std::shared_ptr<coreml::MLMultiArray> melLength);
    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    coreml::MLFeatureValue mel_, melLength_;
};

// "targets", "target_length", "h_in" and "c_in".
class UnifiedDecoderFeatureProvider : public coreml::MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(std::shared_ptr<coreml::MLMultiArray> targets,
                                  std::shared_ptr<coreml::MLMultiArray> targetLength,
                                  std::shared_ptr<coreml::MLMultiArray> hIn, std::shared_ptr<coreml::MLMultiArray> cIn);
    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    coreml::MLFeatureValue targets_, targetLength_, hIn_, cIn_;
};

// "encoder_step" and "decoder_step".
class UnifiedJointDecisionFeatureProvider : public coreml::MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(std::shared_ptr<coreml::MLMultiArray> encoderStep,
                                        std::shared_ptr<coreml::MLMultiArray> decoderStep);
    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override;

private:
    coreml::MLFeatureValue encoderStep_, decoderStep_;
};

}  // namespace vokaline
