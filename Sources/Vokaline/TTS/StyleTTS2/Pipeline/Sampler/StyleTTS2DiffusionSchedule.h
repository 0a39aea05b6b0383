#pragma once

#include <vector>

namespace vokaline::StyleTTS2DiffusionSchedule {

// The Karras noise levels of a numSteps-step sampler: numSteps values falling
// from sigmaMax to sigmaMin evenly in sigma^(1/rho), then 0. Throws
// std::invalid_argument when numSteps is below 2.
std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);

}  // namespace vokaline::StyleTTS2DiffusionSchedule
