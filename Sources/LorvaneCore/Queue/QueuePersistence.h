#pragma once

#include "Platform/Files/PrivateFiles.h"
#include "Platform/UUID.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

// One recording in the queue's state file.
struct QueueStateRow {
    std::string path;
    bool wantsSpeakers = false;
    std::optional<platform::UUID> recordID;
    std::optional<std::string> origin;  // "local", "telegram" or "link"
    std::optional<std::string> senderName;

    friend bool operator==(const QueueStateRow&, const QueueStateRow&) = default;

    // "recordID" (upper case) only when present, "origin" when present,
    // "senderName" only when present.
    nlohmann::json toJSON() const;
    // Throws platform::DecodingError for a missing or mistyped key, a record id
    // that is no UUID, or an origin outside the three values. Unknown keys are ignored.
    static QueueStateRow fromJSON(const nlohmann::json& json, const std::string& path = {});
};

struct QueueState {
    int64_t schemaVersion = 1;
    std::vector<QueueStateRow> items;
};

// The queue's state file, "queue.json" in the application's data folder:
// what waits or works survives a restart. Reading never changes the file; a
// row that cannot be read is skipped with its own line and the others kept.
// Writes are atomic (a hidden sibling, 0600, renamed into place) and skipped
// when the bytes equal what this object last wrote and the file still exists;
// the first write removes the hidden siblings that killed writes left behind.
// Nothing here throws; failures are logged.
class QueuePersistence {
public:
    static constexpr int64_t currentSchemaVersion = 1;

    // The file: `file` when given, else the data folder's "queue.json".
    explicit QueuePersistence(std::optional<std::filesystem::path> file = std::nullopt);

    // None when there is no file (silently) or it cannot be used (logged).
    std::optional<QueueState> load() const;
    void save(const QueueState& state);
    // Removes the file, ignoring every error.
    void clear();

    // The file's location; throws when the data folder cannot be made.
    std::filesystem::path fileURL() const;

private:
    std::optional<std::filesystem::path> file_;
    std::string lastWritten_;
    platform::StaleTemporarySiblingSweep staleSiblings_;
};

}  // namespace lorvane
