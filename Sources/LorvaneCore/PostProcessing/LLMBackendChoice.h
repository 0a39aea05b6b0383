#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lorvane {

// Which language-model endpoint a job talks to: the one configured in the
// settings (raw value "default") or the local server (raw value "local").
enum class LLMBackendChoice { defaultBackend, local };

inline constexpr std::array<LLMBackendChoice, 2> allLLMBackendChoices = {LLMBackendChoice::defaultBackend,
                                                                         LLMBackendChoice::local};

constexpr std::string_view rawValue(LLMBackendChoice choice) {
    return choice == LLMBackendChoice::local ? "local" : "default";
}

// "default" or "local" exactly; anything else gives none.
constexpr std::optional<LLMBackendChoice> llmBackendChoiceFromRawValue(std::string_view raw) {
    for (LLMBackendChoice choice : allLLMBackendChoices)
        if (rawValue(choice) == raw) return choice;
    return std::nullopt;
}

// "Как настроено" / "Только на этом компьютере".
constexpr std::string_view displayTitle(LLMBackendChoice choice) {
    return choice == LLMBackendChoice::local ? "Только на этом компьютере" : "Как настроено";
}

}  // namespace lorvane
