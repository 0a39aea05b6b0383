/*
 * Carries settings and the data folder from the former name to the current one, once, guarded by a
 * flag in the defaults. Settings are copied key by key, skipping any key the current defaults
 * already hold; the folder is copied entry by entry into the current data folder, skipping entries
 * already there. The flag is set after both attempts whatever they returned, so a failed folder
 * copy is not tried again on a later run; a summary is logged only when something was copied.
 */
#include "LorvaneCore/Migration/LegacyMigration.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Constants.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace lorvane::LegacyMigration {

namespace {

bool migrateSettings(platform::UserDefaults& defaults) {
    const auto former = defaults.persistentDomain(FORMER_DEFAULTS_DOMAIN);
    if (!former || former->empty()) return false;
    bool copied = false;
    for (const auto& [key, value] : *former) {
        // A value already set under the current name wins; the former one is not copied over it.
        if (defaults.object(key)) continue;
        defaults.set(key, value);
        copied = true;
    }
    return copied;
}

void logLibraryFailure(const std::string& reason) { log("Переезд: библиотеку перенести не удалось — " + reason); }

// Copies one entry with everything below it, keeping permission bits and
// copying symbolic links as links. A half-made copy is removed again so that a
// later run does not take it for a finished one.
void copyEntry(const fs::path& from, const fs::path& to) {
    std::error_code error;
    // copy_symlinks copies links as links instead of following them; failures come back through
    // `error` instead of throwing.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!error) return;
    std::error_code ignored;
    // Any error while removing the half-made copy is ignored, so the original copy error is the
    // one thrown.
    fs::remove_all(to, ignored);
    throw std::system_error(error);
}

bool migrateSupportDirectory(const fs::path& dataFolder) {
    if (dataFolder.empty()) return false;
    const fs::path former = dataFolder / FORMER_DATA_FOLDER_NAME;
    const fs::path current = dataFolder / APP_SUPPORT_DIR_NAME;
    std::error_code error;
    // symlink_status does not follow a link, so a former folder that is itself a link still counts
    // as present.
    if (!fs::exists(fs::symlink_status(former, error))) return false;

    // Reasons name no path: the system's error text, an entry by its own name at most.
    try {
        platform::createPrivateDirectories(current, 0700);
    } catch (const fs::filesystem_error& failure) {
        logLibraryFailure(failure.code().message());
        return false;
    }

    std::vector<std::string> names;
    // Names are collected and sorted first, so entries are copied in a fixed order.
    for (fs::directory_iterator it(former, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error) {
        logLibraryFailure(error.message());
        return false;
    }
    std::sort(names.begin(), names.end());

    bool copied = false;
    for (const std::string& name : names) {
        const fs::path target = current / name;
        // An entry that already exists under the current folder is left alone and not overwritten.
        if (fs::exists(fs::symlink_status(target, error))) continue;
        try {
            copyEntry(former / name, target);
        } catch (const std::system_error& failure) {
            logLibraryFailure(name + ": " + failure.code().message());
            // The copy stops at the first failing entry; entries copied before it stay in the
            // current folder.
            return false;
        }
        copied = true;
    }
    return copied;
}

}  // namespace

void runIfNeeded() { runIfNeeded(platform::UserDefaults::standard(), platform::folders::dataHome()); }

void runIfNeeded(platform::UserDefaults& defaults, const fs::path& dataFolder) {
    if (defaults.boolValue(FLAG_KEY)) return;
    const bool settingsCopied = migrateSettings(defaults);
    const bool libraryCopied = migrateSupportDirectory(dataFolder);
    // Set before logging and whatever was copied, so later runs return at once.
    defaults.set(FLAG_KEY, true);
    if (!settingsCopied && !libraryCopied) return;
    log(std::string("Переезд с прежнего имени: настройки ") + (settingsCopied ? "перенесены" : "не найдены") +
        ", библиотека " + (libraryCopied ? "перенесена" : "не найдена"));
}

}  // namespace lorvane::LegacyMigration
