/*
 * Reads and writes the queue's state file as JSON. Rows are encoded with toJSON and decoded with
 * fromJSON. load parses the whole file, checks its shape and version, and hands the rows to
 * storedjson::decodeEach. save encodes the state, skips a write whose bytes match the last
 * successful one, sweeps stale hidden siblings and writes atomically. lastWritten_ is the state
 * that save and clear share: clear empties it, so the next save always writes.
 */
#include "LorvaneCore/Queue/QueuePersistence.h"

#include "LorvaneCore/Library/RecordOrigin.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Settings/StoredJSON.h"
#include "LorvaneCore/Shared/ApplicationFolders.h"
#include "LorvaneCore/Shared/PathPresence.h"
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/LocalizedDescription.h"

#include <nlohmann/json.hpp>

namespace lorvane {

namespace {

// Passed to decodeEach as the component name for the lines it logs.
constexpr const char* component = "Очередь";
// Far beyond any real queue; a larger file is refused unread.
constexpr std::uintmax_t maximumFileSize = 64u << 20;

}  // namespace

nlohmann::json QueueStateRow::toJSON() const {
    nlohmann::json json = {{"path", path}, {"wantsSpeakers", wantsSpeakers}};
    if (recordID) json["recordID"] = recordID->string();
    if (origin) json["origin"] = *origin;
    if (senderName) json["senderName"] = *senderName;
    return json;
}

// `path` only prefixes error locations; load passes none, so errors name bare keys.
QueueStateRow QueueStateRow::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    QueueStateRow row;
    row.path = reader.string("path");
    row.wantsSpeakers = reader.boolean("wantsSpeakers");
    // A missing key leaves no record id, while a present one must parse as a UUID.
    if (reader.has("recordID")) row.recordID = reader.uuid("recordID");
    row.origin = reader.optionalString("origin");
    // The error location is "origin" with no path, and "row.origin" for a path "row".
    if (row.origin && !recordOriginFromRawValue(*row.origin))
        throw platform::DecodingError(path.empty() ? "origin" : path + ".origin",
                                      "unknown origin \"" + *row.origin + "\"");
    row.senderName = reader.optionalString("senderName");
    return row;
}

QueuePersistence::QueuePersistence(std::optional<std::filesystem::path> file)
    : file_(std::move(file)),
      staleSiblings_([name = file_ ? file_->filename().string() : std::string("queue.json")](std::string_view target) {
          return target == name;
      }) {}

std::filesystem::path QueuePersistence::fileURL() const {
    return file_ ? *file_ : applicationSupportDirectory() / "queue.json";
}

std::optional<QueueState> QueuePersistence::load() const {
    std::filesystem::path file;
    try {
        // fileURL throws when the data folder cannot be made; it is caught here so that load
        // itself never throws.
        file = fileURL();
    } catch (const std::exception& error) {
        log(std::string("Очередь: состояние не прочитано — ") + platform::localizedDescription(error));
        return std::nullopt;
    }
    // A missing file gives none with no log line.
    if (!existsWithoutFollowing(file)) return std::nullopt;
    QueueState state;
    try {
        const nlohmann::json json = platform::parseJson(platform::readFileContents(file, maximumFileSize));
        const platform::JsonReader reader(json);
        // The items key is checked before the version, so a newer file without an items array is
        // logged as unreadable rather than as newer.
        state.schemaVersion = reader.integer("schemaVersion");
        if (!json.contains("items") || !json["items"].is_array())
            throw platform::DecodingError("items", "expected an array");
        // For example, version 2 against current 1 is skipped, and the file is left as it is.
        if (state.schemaVersion > currentSchemaVersion) {
            log("Очередь: файл состояния версии " + std::to_string(state.schemaVersion) +
                " новее этой сборки — пропускаю");
            return std::nullopt;
        }
        state.items = storedjson::decodeEach<QueueStateRow>(
            json["items"], "items", [](const nlohmann::json& row) { return QueueStateRow::fromJSON(row); }, component);
    } catch (const std::exception& error) {
        log(std::string("Очередь: состояние не прочитано — ") + platform::localizedDescription(error));
        return std::nullopt;
    }
    return state;
}

void QueuePersistence::save(const QueueState& state) {
    try {
        nlohmann::json items = nlohmann::json::array();
        for (const QueueStateRow& row : state.items) items.push_back(row.toJSON());
        const std::string bytes =
            platform::json::encodePretty({{"schemaVersion", state.schemaVersion}, {"items", std::move(items)}});
        const std::filesystem::path file = fileURL();
        // The write is redone when the file was removed since the last write, even if the bytes
        // are unchanged.
        if (bytes == lastWritten_ && existsWithoutFollowing(file)) return;
        staleSiblings_.beforeWriting(file.parent_path());
        TranscriptStore::writeAtomically(bytes, file);
        // Recorded only after a successful write, so a failed write is retried on the next save.
        lastWritten_ = bytes;
    } catch (const std::exception& error) {
        log(std::string("Очередь: состояние не сохранено — ") + platform::localizedDescription(error));
    }
}

void QueuePersistence::clear() {
    // Emptied first, so the next save writes even when the removal failed.
    lastWritten_.clear();
    try {
        std::error_code ignored;
        // The catch covers fileURL throwing.
        std::filesystem::remove(fileURL(), ignored);
    } catch (...) {}
}

}  // namespace lorvane
