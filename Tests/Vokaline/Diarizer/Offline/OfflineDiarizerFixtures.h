#pragma once

// What the offline diarizer's tests share of the diarizer fixtures.
#include "Platform/Files/FileContents.h"
#include "Vokaline/Support/FixtureFolders.h"

#include <sstream>
#include <vector>

namespace lorvane::testing {

// The two tones of the made-up speakers (Hz), on the centres of the 5th and
// 17th of 272 bands below 16 kHz.
inline constexpr double kBandA = 16000.0 * 5 / 272;
inline constexpr double kBandB = 16000.0 * 17 / 272;

// The PLDA psi values of the fixtures, one a line in plda-psi.txt.
inline std::vector<double> fixturePsi() {
    std::vector<double> psi;
    std::istringstream lines(platform::readFileContents(diarizerFixtures / "plda-psi.txt"));
    for (double value; lines >> value;) psi.push_back(value);
    return psi;
}

}  // namespace lorvane::testing
