/*
 * Keeps summary templates as JSON files in one folder and lists them. Each all() call creates the
 * folder, sweeps stale temporary siblings through staleSiblings_, and installs or upgrades every
 * built-in. It then decodes the folder's template files and sorts them: built-ins in a fixed order
 * first, the rest by NFC title. A failure to make or read the folder, or an empty result, falls
 * back to BuiltInSummaryTemplates::all(). templateWithID searches a fresh all(), so every lookup
 * reads the folder again.
 */
#include "LorvaneCore/Summary/SummaryTemplateStore.h"

#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Shared/Constants.h"
#include "LorvaneCore/Summary/BuiltInSummaryTemplates.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/Folders.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"
#include "Platform/JSON/JsonFolder.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"

#include <algorithm>
#include <array>

namespace fs = std::filesystem;

namespace lorvane {

namespace {

// The built-in identifiers in the order they are listed.
constexpr std::array<const char*, 6> BUILT_IN_ORDER = {"meeting", "digest", "lecture", "interview", "hiring", "plain"};

// An unknown id gets BUILT_IN_ORDER.size(), which sorts it after every built-in.
size_t builtInPosition(const std::string& id) {
    for (size_t i = 0; i < BUILT_IN_ORDER.size(); ++i)
        if (id == BUILT_IN_ORDER[i]) return i;
    return BUILT_IN_ORDER.size();
}

// Pretty JSON with sorted keys through an atomic write; a failure is dropped.
void write(const SummaryTemplate& value, const fs::path& target) {
    // Swallowing the exception lets install and the listing continue when a write fails.
    try {
        TranscriptStore::writeAtomically(platform::json::encodePretty(value.toJSON()), target);
    } catch (const std::exception&) {}
}

// Puts a built-in into the folder: written when missing or undecodable,
// replaced (the old file kept beside it) when its version is older, otherwise
// left as the user may have edited it.
void install(const SummaryTemplate& builtIn, const fs::path& folder) {
    // If the file cannot be read it is written fresh, and if it cannot be decoded it is
    // overwritten without a backup. A version equal to or newer than the built-in's leaves the
    // file untouched, so user edits survive. Only an older version is backed up and replaced.
    // Example: a meeting file at version 2 against built-in version 3 is copied to
    // "meeting-v2.json.txt" and then rewritten.
    const fs::path target = folder / (builtIn.id() + ".json");
    std::string contents;
    try {
        contents = platform::readFileContents(target);
    } catch (const std::exception&) {
        write(builtIn, target);
        return;
    }
    int64_t version = 0;
    try {
        version = SummaryTemplate::fromJSON(platform::parseJson(contents)).promptVersion();
    } catch (const std::exception&) {
        write(builtIn, target);
        return;
    }
    if (version >= builtIn.promptVersion()) return;
    // The backup name does not end in ".json".
    const std::string backupName = builtIn.id() + "-v" + std::to_string(version) + ".json.txt";
    std::error_code ignored;
    // copy_file without options fails when the target exists, so an earlier backup of the same
    // name is removed first. Both errors are ignored, so the upgrade is written even if the backup
    // could not be made.
    fs::remove(folder / backupName, ignored);
    fs::copy_file(target, folder / backupName, ignored);
    write(builtIn, target);
    log("Шаблоны: «" + builtIn.title() + "» обновлён до версии " + std::to_string(builtIn.promptVersion()) +
        ", прежний оставлен рядом как " + backupName);
}

}  // namespace

// The sweep considers only targets ending in ".json".
SummaryTemplateStore::SummaryTemplateStore(fs::path folder)
    : folder_(std::move(folder)), staleSiblings_([](std::string_view target) { return target.ends_with(".json"); }) {}

SummaryTemplateStore& SummaryTemplateStore::shared() {
    // Lives as long as the process.
    static SummaryTemplateStore* store =
        new SummaryTemplateStore(platform::folders::dataHome() / APP_SUPPORT_DIR_NAME / "Templates");
    return *store;
}

fs::path SummaryTemplateStore::directory() const {
    // Called on every listing, so a folder deleted meanwhile is recreated with mode 0700.
    platform::createPrivateDirectories(folder_, 0700);
    return folder_;
}

std::vector<SummaryTemplate> SummaryTemplateStore::all() const {
    const std::vector<SummaryTemplate>& builtIns = BuiltInSummaryTemplates::all();
    fs::path folder;
    try {
        folder = directory();
    } catch (const std::exception&) {
        return builtIns;
    }
    staleSiblings_.beforeWriting(folder);
    // Built-ins are installed before the folder is read, so the listing sees their current files.
    for (const SummaryTemplate& builtIn : builtIns) install(builtIn, folder);
    std::vector<SummaryTemplate> templates;
    try {
        platform::readJsonFiles(
            folder,
            [&](const std::string& contents) {
                templates.push_back(SummaryTemplate::fromJSON(platform::parseJson(contents)));
            },
            [](const std::string& fileName, const std::string& reason) {
                log("Шаблоны: пропускаю " + fileName + " — " + reason);
            });
    } catch (const std::exception&) {
        return builtIns;
    }
    // A folder that yields no decodable template falls back to the built-in list.
    if (templates.empty()) return builtIns;
    // Built-in identifiers first in their order, the rest by title compared by
    // Unicode scalar values after canonical composition (UTF-8 byte order is
    // scalar order); equal ones keep the listing order.
    struct Keyed {
        size_t position;
        std::string title;
        SummaryTemplate value;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(templates.size());
    for (SummaryTemplate& value : templates) {
        const size_t position = builtInPosition(value.id());
        // Built-ins get an empty title key because their position alone orders them. NFC makes
        // composed and decomposed forms of a title compare equal.
        std::string title = position < BUILT_IN_ORDER.size() ? std::string() : normalizedNFC(value.title());
        keyed.push_back({position, std::move(title), std::move(value)});
    }
    // stable_sort keeps listing order among equal keys, including templates that share an
    // identifier.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.position != b.position) return a.position < b.position;
        return a.title < b.title;
    });
    std::vector<SummaryTemplate> result;
    result.reserve(keyed.size());
    for (Keyed& entry : keyed) result.push_back(std::move(entry.value));
    return result;
}

std::optional<SummaryTemplate> SummaryTemplateStore::templateWithID(const std::string& id) const {
    // Iterates the temporary returned by all(), which lives for the whole loop; the first exact
    // match is moved out.
    for (SummaryTemplate& candidate : all())
        if (candidate.id() == id) return std::move(candidate);
    return std::nullopt;
}

}  // namespace lorvane
