/*
 * Reads the RMS gate's threshold and hangover from the environment once per process. When a value
 * is absent or rejected, the gate is off and the hangover is two chunks.
 */
#include "Vokaline/ASR/Parakeet/Streaming/Nemotron/NemotronGateSettings.h"

#include "Vokaline/Shared/DecimalInteger.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace vokaline::nemotron {

namespace {

constexpr int64_t defaultHangoverChunks = 2;

std::optional<std::string_view> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives no text, so the parsers return their defaults.
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

}  // namespace

float parseVadRmsThreshold(std::optional<std::string_view> text) {
    if (!text) return 0;
    const auto value = parseWholeFloat(*text);
    // The parse gives infinities and subnormals where the C library reports a
    // range error: only a normal value strictly inside (0, 1) counts.
    if (!value || !std::isnormal(*value) || *value <= 0 || *value >= 1) return 0;
    return *value;
}

int64_t parseVadHangoverChunks(std::optional<std::string_view> text) {
    if (!text) return defaultHangoverChunks;
    const auto value = parseDecimalInteger(*text);
    // Zero and negatives fall back too: "0" gives 2, and "5" gives 5.
    return value && *value > 0 ? *value : defaultHangoverChunks;
}

float vadRmsThreshold() {
    // call_once makes the first caller's read visible to every thread; later changes to the
    // environment are ignored.
    static std::once_flag once;
    static float threshold = 0;
    std::call_once(once, [] { threshold = parseVadRmsThreshold(environmentValue("VOKALINE_VAD_RMS_THRESHOLD")); });
    return threshold;
}

int64_t vadHangoverChunks() {
    static std::once_flag once;
    static int64_t chunks = defaultHangoverChunks;
    std::call_once(once, [] { chunks = parseVadHangoverChunks(environmentValue("VOKALINE_VAD_HANGOVER_CHUNKS")); });
    return chunks;
}

}  // namespace vokaline::nemotron
