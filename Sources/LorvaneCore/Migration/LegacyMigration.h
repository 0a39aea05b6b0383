#pragma once

#include <filesystem>

namespace platform {
class UserDefaults;
}

namespace lorvane {

// Carries the former product's settings (defaults domain "com.tobex.quendril")
// and data folder (<data>/Quendril) over to the current ones, once per user.
// The program entry runs it before anything else. It never fails and never
// changes the former settings or folder; its only traces are log lines.
namespace LegacyMigration {

inline constexpr const char* FLAG_KEY = "migratedFromQuendril";
inline constexpr const char* FORMER_DEFAULTS_DOMAIN = "com.tobex.quendril";
inline constexpr const char* FORMER_DATA_FOLDER_NAME = "Quendril";

// Over the standard defaults and the user's data folder.
void runIfNeeded();

// The same over a given store and data folder (the folder that holds both
// "Quendril" and "Lorvane").
void runIfNeeded(platform::UserDefaults& defaults, const std::filesystem::path& dataFolder);

}  // namespace LegacyMigration

}  // namespace lorvane
