/*
 * Interpolates linearly from sigmaMax^(1/rho) to sigmaMin^(1/rho), raises each point back to the
 * power rho, then appends 0.
 */
#include "Vokaline/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.h"

#include <cmath>
#include <stdexcept>

namespace vokaline::StyleTTS2DiffusionSchedule {

std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho) {
    if (numSteps < 2) throw std::invalid_argument("karrasSigmas: numSteps must be at least 2");
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas;
    sigmas.reserve(static_cast<size_t>(numSteps) + 1);
    for (int i = 0; i < numSteps; ++i) {
        // Runs from 0 to 1 inclusive; numSteps 2 gives sigmaMax, sigmaMin, 0.
        const double fraction = static_cast<double>(i) / static_cast<double>(numSteps - 1);
        sigmas.push_back(std::pow(a + fraction * (b - a), rho));
    }
    sigmas.push_back(0.0);
    return sigmas;
}

}  // namespace vokaline::StyleTTS2DiffusionSchedule
