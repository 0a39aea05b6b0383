/*
 * Builds, clears and copies the six recurrent arrays an LS-EEND model threads through its calls.
 * fields() is the one table binding each member to its input and output name. LSEENDInput uses
 * that table for lookups and backings, and reset and copy use it to visit every array, so a new
 * state array needs an entry there. Arrays are created zero-filled through the aligned allocator,
 * and copies go through a stride-aware copy so padded layouts on either side are handled.
 */
#include "Vokaline/Diarizer/LS-EEND/LSEENDState.h"

#include "Vokaline/Shared/ANEMemoryUtils.h"

#include <cstring>

namespace vokaline {

namespace {

using coreml::MLMultiArrayDataType;

LSEENDState::Array zeroArray(const std::vector<int64_t>& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::Float32, true);
}

// Zero over the whole storage the layout reaches, row padding included.
void zeroFill(coreml::MLMultiArray& array) {
    // The extent is in elements, hence the sizeof(float) scaling. All-zero bytes read as 0.0f, so
    // memset zeroes the floats; without a positive extent, the array's own fill is used.
    const int64_t extent = ANEMemoryUtils::storageExtent(array);
    if (extent > 0)
        std::memset(array.dataPointer(), 0, static_cast<size_t>(extent) * sizeof(float));
    else
        array.fill(0);
}

}  // namespace

const std::array<LSEENDState::Field, 6>& LSEENDState::fields() {
    // Built once on first use. Input names are what LSEENDInput::featureValue answers, and output
    // names are the backings it registers.
    static const std::array<Field, 6> all = {{
        {&LSEENDState::encRetKv, "enc_kv", "enc_kv_new"},
        {&LSEENDState::encRetScale, "enc_scale", "enc_scale_new"},
        {&LSEENDState::encConvCache, "enc_conv_cache", "enc_conv_cache_new"},
        {&LSEENDState::cnnWindow, "cnn_window", "cnn_window_new"},
        {&LSEENDState::decRetKv, "dec_kv", "dec_kv_new"},
        {&LSEENDState::decRetScale, "dec_scale", "dec_scale_new"},
    }};
    return all;
}

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv(zeroArray({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()})),
      encRetScale(zeroArray({m.encNLayers, 1})),
      encConvCache(zeroArray({m.encNLayers, 1, m.convKernelSize, m.nUnits})),
      cnnWindow(zeroArray({1, m.nUnits, 2 * m.convDelay})),
      decRetKv(zeroArray({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()})),
      decRetScale(zeroArray({m.decNLayers, 1})) {}

LSEENDState::LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                         Array decRetScale)
    : encRetKv(std::move(encRetKv)),
      encRetScale(std::move(encRetScale)),
      encConvCache(std::move(encConvCache)),
      cnnWindow(std::move(cnnWindow)),
      decRetKv(std::move(decRetKv)),
      decRetScale(std::move(decRetScale)) {}

void LSEENDState::reset() {
    // Writes through the shared arrays, so every copy of this value and every backing using them
    // sees zeros.
    for (const Field& field : fields()) zeroFill(*(this->*field.member));
}

LSEENDState LSEENDState::copy() const {
    auto deep = [](const Array& source) {
        // Fresh arrays keep the source's shape and type but get their own aligned layout, hence
        // the stride-aware copy rather than a byte copy.
        auto target = ANEMemoryUtils::createAlignedArray(source->shape(), source->dataType(), true);
        ANEMemoryUtils::strideAwareCopy(*source, *target);
        return target;
    };
    return {deep(encRetKv), deep(encRetScale), deep(encConvCache), deep(cnnWindow), deep(decRetKv), deep(decRetScale)};
}

void LSEENDState::copy(const LSEENDState& to) const {
    // Writes into the arrays the other state points to, leaving its pointers unchanged, so
    // backings registered with them stay valid.
    for (const Field& field : fields()) ANEMemoryUtils::strideAwareCopy(*(this->*field.member), *(to.*field.member));
}

}  // namespace vokaline
