/*
 * Creates, copies, resets and updates the prediction network's recurrent state. The constructor
 * allocates both arrays aligned and zeroed. withOwnArrays detaches a copy from the shared arrays.
 * update swaps in output arrays by pointer, so copies taken earlier keep the arrays they had.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/TDT/TdtDecoderState.h"

#include "Vokaline/Shared/ANEMemoryUtils.h"
#include "Vokaline/Shared/ASRConstants.h"

namespace vokaline {

TdtDecoderState::TdtDecoderState(int decoderLayers) {
    // E.g. 2 layers give 2 × 1 × 640 = 1280 floats in each array.
    const std::vector<int64_t> shape = {decoderLayers, 1, ASRConstants::decoderHiddenSize};
    hiddenState = ANEMemoryUtils::createAlignedArray(shape, coreml::MLMultiArrayDataType::Float32, true);
    cellState = ANEMemoryUtils::createAlignedArray(shape, coreml::MLMultiArrayDataType::Float32, true);
    hiddenState->fill(0);
    cellState->fill(0);
}

namespace {

// A new Float32 array of the same shape, filled with the source's elements.
std::shared_ptr<coreml::MLMultiArray> ownCopy(const coreml::MLMultiArray& array) {
    auto copy = std::make_shared<coreml::MLMultiArray>(array.shape(), coreml::MLMultiArrayDataType::Float32);
    coreml::copyLogicalElements(array, static_cast<float*>(copy->dataPointer()));
    return copy;
}

}  // namespace

TdtDecoderState TdtDecoderState::withOwnArrays() const {
    // lastToken, predictorOutput and timeJump are copied as they are; predictorOutput still points
    // at the same array.
    TdtDecoderState copy = *this;
    copy.hiddenState = ownCopy(*hiddenState);
    copy.cellState = ownCopy(*cellState);
    return copy;
}

void TdtDecoderState::reset() {
    // Zeroes in place, so every copy sharing these arrays is reset too.
    hiddenState->fill(0);
    cellState->fill(0);
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

void TdtDecoderState::update(const coreml::MLFeatureProvider& output) {
    // A missing or non-array output leaves the old array in place instead of clearing it.
    if (auto hidden = output.featureValue("h_out"); hidden && hidden->multiArrayValue())
        hiddenState = hidden->multiArrayValue();
    if (auto cell = output.featureValue("c_out"); cell && cell->multiArrayValue()) cellState = cell->multiArrayValue();
}

}  // namespace vokaline
