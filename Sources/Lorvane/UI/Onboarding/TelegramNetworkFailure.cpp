/*
 * Classifies a bot failure message as a network problem by a case-folded substring search for
 * fixed markers.
 */
#include "Lorvane/UI/Onboarding/TelegramNetworkFailure.h"

#include "Platform/UnicodeText.h"

#include <algorithm>
#include <array>
#include <string>

namespace lorvane {

bool isNetworkFailure(std::string_view message) {
    static constexpr std::array<std::string_view, 4> markers = {"нет связи", "connection", "timed out", "вышло время"};
    const std::string folded = platform::caseFolded(message);
    return std::any_of(markers.begin(), markers.end(), [&folded](std::string_view marker) {
        // Each marker is folded too, so both sides compare in the same form; an empty message
        // matches none.
        return folded.find(platform::caseFolded(marker)) != std::string::npos;
    });
}

}  // namespace lorvane
