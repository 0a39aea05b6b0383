/*
 * Maps each quantization case to and from its text label. An estimator's download variant is its
 * kind's prefix, "dyn-" or "ane-", followed by that label.
 */
#include "Vokaline/TTS/Supertonic3/Supertonic3VectorEstimator.h"

namespace vokaline {

namespace supertonic3_quantization {

std::string rawValue(Supertonic3Quantization quantization) {
    switch (quantization) {
        case Supertonic3Quantization::int8: return "int8";
        case Supertonic3Quantization::int6: return "int6";
        case Supertonic3Quantization::int4: return "int4";
    }
    // Reached only for a value outside the three declared cases, which maps to "int4".
    return "int4";
}

std::optional<Supertonic3Quantization> fromRawValue(std::string_view text) {
    for (const auto quantization : allCases)
        if (rawValue(quantization) == text) return quantization;
    return std::nullopt;
}

}  // namespace supertonic3_quantization

const Supertonic3VectorEstimator Supertonic3VectorEstimator::defaultEstimator =
    Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4);

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind_) {
        // The dynamic and aneBucketed factories always store a quantization, so the dereference
        // has a value: dynamic(int8) gives "dyn-int8".
        case Kind::dynamic: return "dyn-" + supertonic3_quantization::rawValue(*quantization_);
        case Kind::aneBucketed: return "ane-" + supertonic3_quantization::rawValue(*quantization_);
        case Kind::fp16Dynamic: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vokaline
