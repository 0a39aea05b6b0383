#pragma once

namespace vokaline {

// How a frame's speaker probability enters a segment's mean activity.
enum class DiarizerActivityType {
    sigmoids,  // the probability itself
    logits,    // its log-odds, the probability clamped to [0.000001, 0.999999] first
};

using DiarizerActivityFunction = float (*)(float probability);

// The function a segment averages for this activity type.
DiarizerActivityFunction evaluationFunction(DiarizerActivityType type);

}  // namespace vokaline
