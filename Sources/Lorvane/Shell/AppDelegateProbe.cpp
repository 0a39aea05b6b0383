// Probe mode: LORVANE_PROBE puts the program into a chosen interface state at
// start, for screenshots and visual checks; LORVANE_PROBE_RECORD picks the
// record it shows.
#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/RecordDisplayTexts.h"
#include "Lorvane/Program/EnvironmentLocale.h"
#include "Lorvane/Shell/LorvaneAppDelegate.h"
#include "Lorvane/Tray/MenuBarAgent.h"
#include "Platform/Files/Folders.h"
#include "Platform/UnicodeText.h"

#include <chrono>

namespace lorvane {

namespace {

// Looks up one variable. An absent variable gives no value at all.
std::optional<std::string> value(const std::map<std::string, std::string>& environment, const std::string& name) {
    const auto found = environment.find(name);
    return found == environment.end() ? std::nullopt : std::optional(found->second);
}

// The first record whose display title or source file name contains the query
// (letter case ignored in the user's locale), else the newest; none when there is none.
const TranscriptRecord* pickRecord(const std::vector<TranscriptRecord>& records,
                                   const std::optional<std::string>& query) {
    if (records.empty()) return nullptr;
    if (query) {
        // Both the query and the candidate texts are lower-cased in the same locale, so the
        // substring test ignores case. Records are searched in their stored order.
        const std::string locale = environmentLocaleName();
        const std::string wanted = platform::lowercasedInLocale(*query, locale);
        for (const TranscriptRecord& record : records)
            if (platform::lowercasedInLocale(displayTitle(record), locale).find(wanted) != std::string::npos ||
                platform::lowercasedInLocale(record.transcript.sourceFileName(), locale).find(wanted) !=
                    std::string::npos)
                return &record;
    }
    return &records.front();
}

}  // namespace

// Only the "panel" and "droppad" probes concern the tray agent. Comparing an empty optional with a
// string is false, so *probe below always holds a value.
void LorvaneAppDelegate::startLaunchProbe() {
    const auto probe = value(services_.environment(), "LORVANE_PROBE");
    if (probe != "panel" && probe != "droppad") return;
    QPointer<LorvaneAppDelegate> self(this);
    // The agent is opened after a 400 ms delay. The delegate and agent are checked again when the
    // timer fires.
    services_.startOneShotTimer(std::chrono::milliseconds(400), [self, probe = *probe] {
        if (self && self->menuBar_) self->menuBar_->openForProbe(probe);
    });
}

void LorvaneAppDelegate::openScreenForProbe() {
    const std::map<std::string, std::string> environment = services_.environment();
    const auto probe = value(environment, "LORVANE_PROBE");
    // An empty environment, no probe or no model leaves the window untouched. The library is
    // reloaded first so that applyProbe sees current records.
    if (environment.empty() || !probe || !model_) return;
    QPointer<LorvaneAppDelegate> self(this);
    model_->reloadLibrary([self, probe = *probe, query = value(environment, "LORVANE_PROBE_RECORD")] {
        if (self) self->applyProbe(probe, query);
    });
}

void LorvaneAppDelegate::applyProbe(const std::string& probe, const std::optional<std::string>& recordQuery) {
    if (!model_) return;
    AppModel& model = *model_;
    const TranscriptRecord* record = pickRecord(model.records(), recordQuery);
    // The record is copied before open, so open receives a value that does not point into
    // model.records(). Without any record, the text-mode probes do nothing.
    const auto openIn = [&](TextMode mode) {
        if (!record) return;
        const TranscriptRecord picked = *record;
        model.open(picked);
        model.setTextMode(mode);
    };
    // An unknown probe name matches none of the branches and changes nothing.
    if (probe == "library") {
        model.setSidebarItem(SidebarItem::all);
    } else if (probe == "settings") {
        model.setSidebarItem(SidebarItem::settings);
    } else if (probe == "telegram" || probe == "updates") {
        model.setSidebarItem(SidebarItem::settings);
        model.setSettingsTab(probe == "telegram" ? SettingsTab::telegram : SettingsTab::updates);
    } else if (probe == "summary") {
        openIn(TextMode::summary);
    } else if (probe == "readable") {
        openIn(TextMode::readable);
    } else if (probe == "verbatim") {
        openIn(TextMode::verbatim);
    } else if (probe == "drop") {
        model.setDropTargeted(true);
    } else if (probe == "update") {
        // Shows an invented pending update so that the update state can be seen.
        model.setPendingUpdate(
            PendingUpdate{"1.3", text("быстрее распознаёт длинные записи и учитывает имена из конспекта.",
                                      "transcribes long recordings faster and picks up names from the summary.")});
    } else if (probe == "saved") {
        // Simulates a PDF export: the preparing state now and a finished file two seconds later.
        // No file is written.
        model.exportStarted(text("Готовлю PDF…", "Preparing the PDF…"));
        std::filesystem::path folder;
        // If no private temporary folder can be made, the platform folder path is used instead,
        // since the path is only displayed.
        try {
            folder = services_.privateTemporary();
        } catch (const std::exception&) {
            folder = platform::folders::privateTemporary();
        }
        const std::filesystem::path file = folder / text("Поиск Honda HRV.pdf", "Honda HRV search.pdf");
        QPointer<LorvaneAppDelegate> self(this);
        services_.startOneShotTimer(std::chrono::seconds(2), [self, file] {
            if (self && self->model_) self->model_->exportFinished(file);
        });
    } else if (probe == "picked") {
        // Selects the first two records, or only the first when the library holds one.
        model.setSidebarItem(SidebarItem::all);
        const std::vector<TranscriptRecord> records = model.records();
        if (!records.empty()) model.toggleSelection(records[0]);
        if (records.size() > 1) model.toggleSelection(records[1]);
    }
}

}  // namespace lorvane
