/*
 * Stores the post-processing state in one JSON file in the support folder. Every path lookup first
 * ensures the folder exists. load() tells a missing file apart from a bad one. save() deletes the
 * file for an empty state and otherwise writes it atomically, after sweeping leftover temporary
 * siblings. Each operation catches its own exceptions.
 */
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"

#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Constants.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/LocalizedDescription.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace lorvane {

PostProcessingPersistence::PostProcessingPersistence(fs::path supportFolder)
    : supportFolder_(std::move(supportFolder)),
      staleSiblings_([](std::string_view target) { return target == fileName; }) {}

PostProcessingPersistence& PostProcessingPersistence::shared() {
    // The instance is allocated and never deleted, so no destructor runs for it at exit.
    static PostProcessingPersistence* instance =
        new PostProcessingPersistence(platform::folders::dataHome() / APP_SUPPORT_DIR_NAME);
    return *instance;
}

fs::path PostProcessingPersistence::fileURL() const {
    // The folder is created on every lookup, so load, save and clear all work on a fresh install.
    // Because this can throw, each caller runs it inside its own try.
    platform::createPrivateDirectories(supportFolder_, 0700);
    return supportFolder_ / fileName;
}

std::optional<PersistedPostProcessing> PostProcessingPersistence::load() const {
    try {
        const fs::path file = fileURL();
        struct stat status {};
        // Only ENOENT counts as "no file". Any other lstat failure falls through to the read,
        // which then fails and is logged. lstat does not follow a symbolic link, so a dangling
        // link counts as present.
        if (::lstat(file.c_str(), &status) != 0 && errno == ENOENT) return std::nullopt;
        PersistedPostProcessing state =
            PersistedPostProcessing::fromJSON(platform::parseJson(platform::readFileContents(file)));
        // A state from a higher version is ignored without a log line, and the file is left as it
        // is.
        if (state.version > 1) return std::nullopt;
        return state;
    } catch (const std::exception& error) {
        log(std::string("Постобработка: состояние не прочитано — ") + platform::localizedDescription(error));
        return std::nullopt;
    }
}

void PostProcessingPersistence::save(const PersistedPostProcessing& state) const {
    // An empty state removes the file instead of writing empty lists, so a missing file and an
    // idle queue mean the same.
    if (state.jobs.empty() && state.awaiting.empty()) {
        clear();
        return;
    }
    try {
        // Encoding happens before anything on disk is touched, so an encoding failure leaves the
        // old file intact.
        const std::string bytes = platform::json::encodePretty(state.toJSON());
        const fs::path file = fileURL();
        staleSiblings_.beforeWriting(supportFolder_);
        TranscriptStore::writeAtomically(bytes, file);
    } catch (const std::exception& error) {
        log(std::string("Постобработка: состояние не сохранено — ") + platform::localizedDescription(error));
    }
}

void PostProcessingPersistence::clear() const {
    try {
        std::error_code ignored;
        // The error_code overload keeps a failed removal silent; the try catches only a throw from
        // fileURL().
        fs::remove(fileURL(), ignored);
    } catch (const std::exception&) {}
}

}  // namespace lorvane
