#pragma once

#include "Platform/Bundle.h"

#include <cstdint>
#include <string>

// Fixed values of the updater. The channel address and the signing key come
// from the build (CMake cache variables UPDATE_CHANNEL_PAGE and
// UPDATE_SIGNING_PUBLIC_KEY).
namespace lorvane {

// The update channel's base address, ending in "/".
extern const std::string UPDATE_CHANNEL_PAGE;
// UPDATE_CHANNEL_PAGE + "update.json".
extern const std::string UPDATE_MANIFEST_URL;
// The raw Ed25519 key that signs update installations, as 64 hexadecimal
// digits; empty when the build has none (every signature check then fails).
extern const std::string UPDATE_SIGNING_PUBLIC_KEY;

inline constexpr const char* UPDATE_BUNDLE_IDENTIFIER = platform::bundle::identifier;
inline constexpr std::int64_t UPDATE_MANIFEST_MAX_BYTES = 16'384;
inline constexpr std::int64_t UPDATE_ARCHIVE_MAX_BYTES = 67'108'864;
// The most an update archive may unpack to.
inline constexpr std::uint64_t UPDATE_UNPACKED_MAX_BYTES = 1'073'741'824;
// Whole-transfer time-outs.
inline constexpr double UPDATE_MANIFEST_TIMEOUT_SECONDS = 15;
inline constexpr double UPDATE_ARCHIVE_TIMEOUT_SECONDS = 120;
inline constexpr const char* UPDATE_USER_AGENT = "lorvane-in-app-update";

inline constexpr double UPDATE_CHECK_FIRST_DELAY_SECONDS = 30;
inline constexpr double UPDATE_CHECK_INTERVAL_SECONDS = 21'600;
inline constexpr double UPDATE_REMIND_LATER_SECONDS = 86'400;

}  // namespace lorvane
