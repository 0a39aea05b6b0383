#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// The quantization of a vector-estimator model.
enum class Supertonic3Quantization { int8, int6, int4 };

namespace supertonic3_quantization {

inline constexpr std::array<Supertonic3Quantization, 3> allCases = {
    Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4};

// "int8", "int6", "int4".
std::string rawValue(Supertonic3Quantization quantization);
// The case whose raw value is exactly the text (case-sensitive).
std::optional<Supertonic3Quantization> fromRawValue(std::string_view text);

}  // namespace supertonic3_quantization

// How the vector estimator (the denoising step) is provided: one quantized
// model for any latent length, quantized fixed-length models per length
// bucket, or the repository's half-precision model for any length.
class Supertonic3VectorEstimator {
public:
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization quantization) {
        return {Kind::dynamic, quantization};
    }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization quantization) {
        return {Kind::aneBucketed, quantization};
    }
    static Supertonic3VectorEstimator fp16Dynamic() { return {Kind::fp16Dynamic, std::nullopt}; }
    // aneBucketed(int4).
    static const Supertonic3VectorEstimator defaultEstimator;

    Kind kind() const { return kind_; }
    // The quantization of dynamic and aneBucketed; none for fp16Dynamic.
    std::optional<Supertonic3Quantization> quantization() const { return quantization_; }

    // The variant the repository's file list and the downloader know:
    // "dyn-int8", "ane-int4", …; none for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;

    bool operator==(const Supertonic3VectorEstimator&) const = default;

private:
    Supertonic3VectorEstimator(Kind kind, std::optional<Supertonic3Quantization> quantization)
        : kind_(kind), quantization_(quantization) {}

    Kind kind_;
    std::optional<Supertonic3Quantization> quantization_;
};

}  // namespace vokaline
