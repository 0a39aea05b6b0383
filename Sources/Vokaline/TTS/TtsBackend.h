#pragma once

#include <array>
#include <cstddef>
#include <functional>

namespace vokaline {

// The speech-synthesis engines of the package. Nothing dispatches on it: a
// caller that has chosen an engine makes that engine's manager itself.
enum class TtsBackend { pocketTts, kokoroAne, styletts2, supertonic3 };

namespace tts_backend {

inline constexpr std::array<TtsBackend, 4> allCases = {TtsBackend::pocketTts, TtsBackend::kokoroAne,
                                                       TtsBackend::styletts2, TtsBackend::supertonic3};

// The case's position in declaration order, 0 to 3.
constexpr std::size_t ordinal(TtsBackend backend) { return static_cast<std::size_t>(backend); }

}  // namespace tts_backend
}  // namespace vokaline

// Hashing feeds the case's ordinal.
template <>
struct std::hash<vokaline::TtsBackend> {
    std::size_t operator()(vokaline::TtsBackend backend) const noexcept {
        return std::hash<std::size_t>()(vokaline::tts_backend::ordinal(backend));
    }
};
