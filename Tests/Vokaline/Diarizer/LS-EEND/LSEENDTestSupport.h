#pragma once

#include "Vokaline/Diarizer/LS-EEND/LSEENDError.h"
#include "Vokaline/Diarizer/LS-EEND/LSEENDModel.h"
#include "Vokaline/Support/AudioTestSupport.h"
#include "TestPaths.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace vokaline::test {

// The models of Tests/Fixtures/ModelBundles/make_lseend_models.py: chunks of
// 10 output frames over 49 feature frames of 24 bands, 16 kHz audio, hop 160,
// four slots, each lit by one test tone; every state value counts the calls.
inline std::filesystem::path lseendFixture(const std::string& name) {
    return std::filesystem::path(VOKALINE_LSEEND_FIXTURES_DIR) / (name + ".mlmodelc");
}

inline std::shared_ptr<LSEENDModel> lseendModel(const std::string& name = "snake") {
    return LSEENDModel::load(lseendFixture(name));
}

// The tone of each slot, in Hz.
inline constexpr double slotTones[] = {300, 1000, 2000, 4000};
inline constexpr int lseendRate = 16000;
// Audio samples per model chunk: hop 160 × subsampling 4 × 10 frames.
inline constexpr size_t samplesPerChunk = 6400;

inline std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<size_t>(seconds * lseendRate), 0.0f);
}

// Silence, then a burst of the slot's tone, then silence. The burst fades in
// and out over 80 ms so that its edges light no other slot.
inline std::vector<float> toneBurst(int slot, double before, double burst, double after) {
    std::vector<float> samples = silence(before);
    auto tone = sine(slotTones[slot], lseendRate, static_cast<size_t>(burst * lseendRate), 0.5f);
    const size_t ramp = std::min(tone.size() / 2, size_t(0.08 * lseendRate));
    for (size_t i = 0; i < ramp; ++i) {
        const float gain = 0.5f - 0.5f * static_cast<float>(std::cos(std::numbers::pi * double(i) / double(ramp)));
        tone[i] *= gain;
        tone[tone.size() - 1 - i] *= gain;
    }
    samples.insert(samples.end(), tone.begin(), tone.end());
    const auto tail = silence(after);
    samples.insert(samples.end(), tail.begin(), tail.end());
    return samples;
}

// Every value of a float array in logical order.
inline std::vector<float> values(const coreml::MLMultiArray& array) {
    std::vector<float> result(static_cast<size_t>(array.count()));
    coreml::copyLogicalElements(array, result.data());
    return result;
}

// The error `call` throws, or a failure of the test.
inline LSEENDError lseendFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const LSEENDError& error) {
        return error;
    }
    throw std::runtime_error("no LSEENDError was thrown");
}

}  // namespace vokaline::test
