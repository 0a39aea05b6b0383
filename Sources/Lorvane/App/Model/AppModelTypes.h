#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Library/RecordOrigin.h"
#include "Platform/UUID.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The values the application model holds and the screens switch on. Plain
// values, free of the toolkit.
namespace lorvane {

struct TranscriptRecord;

enum class SidebarItem { all, inProgress, files, telegram, settings };

enum class SettingsTab { general, recognition, telegram, updates };
inline constexpr SettingsTab allSettingsTabs[] = {SettingsTab::general, SettingsTab::recognition, SettingsTab::telegram,
                                                  SettingsTab::updates};
// "Основные" / "General", "Распознавание" / "Recognition", "Telegram", "Обновления" / "Updates".
std::string title(SettingsTab tab, InterfaceLanguage language);

// The pane of the transcript screen.
enum class TextMode { summary, readable, verbatim };
inline constexpr TextMode allTextModes[] = {TextMode::summary, TextMode::readable, TextMode::verbatim};
// "Конспект" / "Summary", "Читаемый" / "Readable", "Дословный" / "Verbatim".
std::string title(TextMode mode, InterfaceLanguage language);

// The update on offer, as the update banner shows it.
struct PendingUpdate {
    std::string version;
    std::string summary;
    friend bool operator==(const PendingUpdate&, const PendingUpdate&) = default;
};

// The export banner: an export or send in progress, or a file written.
struct ExportStatus {
    enum class Kind { working, saved };
    Kind kind = Kind::working;
    std::string text;            // working
    std::filesystem::path file;  // saved

    static ExportStatus working(std::string text) { return {Kind::working, std::move(text), {}}; }
    static ExportStatus saved(std::filesystem::path file) { return {Kind::saved, {}, std::move(file)}; }
    friend bool operator==(const ExportStatus&, const ExportStatus&) = default;
};

// One queue item that waits, runs or failed.
struct QueueRow {
    enum class Kind { running, failed, waiting };

    platform::UUID id;
    std::string fileName;  // the last component of the item's file path
    RecordOrigin origin = RecordOrigin::local;
    Kind kind = Kind::waiting;
    std::string stage;               // running: the stage's title, fixed when the row was made
    std::optional<double> fraction;  // running: 0 to 1 when known
    bool leavesTheMachine = false;   // running: the stage sends text to the language model
    std::string message;             // failed

    friend bool operator==(const QueueRow&, const QueueRow&) = default;
};

// A chat waiting for the bot owner's approval.
struct TelegramRequest {
    int64_t id = 0;
    std::string name;
    friend bool operator==(const TelegramRequest&, const TelegramRequest&) = default;
};

// One row of the library list: a queue item at work, or a finished record. It
// points into the model's queue rows or records and is valid until they are
// next assigned.
struct LibraryRow {
    enum class Kind { working, ready };

    Kind kind = Kind::working;
    const QueueRow* queueRow = nullptr;        // working
    const TranscriptRecord* record = nullptr;  // ready

    static LibraryRow working(const QueueRow& row) { return {Kind::working, &row, nullptr}; }
    static LibraryRow ready(const TranscriptRecord& record) { return {Kind::ready, nullptr, &record}; }

    // "q-" and the queue item's identifier, or "r-" and the record's (upper case),
    // so an item and a record with the same identifier stay apart.
    std::string id() const;
};

}  // namespace lorvane
