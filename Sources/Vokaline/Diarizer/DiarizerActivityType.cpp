/*
 * Chooses the per-frame transform that a segment averages: the probability unchanged, or its
 * clamped log-odds.
 */
#include "Vokaline/Diarizer/DiarizerActivityType.h"

#include <cmath>

namespace vokaline {

namespace {

float identity(float probability) { return probability; }

float logOdds(float probability) {
    constexpr float lowest = 0.000001f;
    constexpr float highest = 0.999999f;
    float q = probability;
    if (q > highest) q = highest;
    // `<=` sends 0 and negative probabilities to the lower bound. A probability of 0.5 gives
    // log(1) = 0.
    if (q <= lowest) q = lowest;
    return std::log(q / (1.0f - q));
}

}  // namespace

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) {
    // Any type other than logits gets the identity.
    return type == DiarizerActivityType::logits ? logOdds : identity;
}

}  // namespace vokaline
