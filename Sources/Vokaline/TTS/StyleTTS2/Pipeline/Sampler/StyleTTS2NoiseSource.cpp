/*
 * Keeps one 64-bit state that each SplitMix64 draw advances. nextUniform turns a draw into a
 * double in (0, 1), nextGaussian spends two uniforms per value, and nextGaussianArray takes values
 * one after another, so each value depends only on the seed and on how many values came before it.
 */
#include "Vokaline/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"

#include "Vokaline/TTS/Shared/SplitMix64.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vokaline {

namespace {

constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEull;
constexpr double smallestNormal = 2.2250738585072014e-308;

}  // namespace

StyleTTS2NoiseSource::StyleTTS2NoiseSource(std::uint64_t seed) : state_(seed == 0 ? zeroSeedReplacement : seed) {}

double StyleTTS2NoiseSource::nextUniform() {
    // The top 53 bits times 2^-53 give multiples of 2^-53 in [0, 1).
    const double u = static_cast<double>(SplitMix64::next(state_) >> 11) * 0x1p-53;
    // A zero becomes the smallest normal double, so log(u1) stays finite and a value is at most
    // about 37.6 in magnitude.
    return u <= 0.0 ? smallestNormal : u;
}

float StyleTTS2NoiseSource::nextGaussian() {
    const double u1 = nextUniform();
    const double u2 = nextUniform();
    return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(int count) {
    if (count < 0) throw std::invalid_argument("nextGaussianArray: count must not be negative");
    std::vector<float> values;
    values.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) values.push_back(nextGaussian());
    return values;
}

}  // namespace vokaline
