#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace lorvane {

// Where the first-run flow stands; the raw value is what the settings store
// under "onboardingStep". `done` ends the flow for good.
enum class OnboardingStep : int64_t { welcome = 0, model = 1, telegram = 2, ready = 3, done = 4 };

inline constexpr std::array<OnboardingStep, 5> allOnboardingSteps = {OnboardingStep::welcome, OnboardingStep::model,
                                                                     OnboardingStep::telegram, OnboardingStep::ready,
                                                                     OnboardingStep::done};

constexpr int64_t rawValue(OnboardingStep step) { return static_cast<int64_t>(step); }

// The step stored as `raw`; none for any integer outside 0 to 4.
constexpr std::optional<OnboardingStep> onboardingStep(int64_t raw) {
    if (raw < rawValue(OnboardingStep::welcome) || raw > rawValue(OnboardingStep::done)) return std::nullopt;
    return static_cast<OnboardingStep>(raw);
}

}  // namespace lorvane
