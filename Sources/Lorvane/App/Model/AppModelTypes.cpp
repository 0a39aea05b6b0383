/*
 * Maps the settings tabs and text modes to their titles in the interface language, and builds a
 * library row's identifier from whichever row it points to.
 */
#include "Lorvane/App/Model/AppModelTypes.h"

#include "LorvaneCore/Library/TranscriptRecord.h"

namespace lorvane {

std::string title(SettingsTab tab, InterfaceLanguage language) {
    switch (tab) {
        case SettingsTab::general: return localizedText("Основные", "General", language);
        case SettingsTab::recognition: return localizedText("Распознавание", "Recognition", language);
        // The Telegram tab keeps the same title in every language.
        case SettingsTab::telegram: return "Telegram";
        case SettingsTab::updates: return localizedText("Обновления", "Updates", language);
    }
    // Reached only for a value outside the named enumerators, which gets an empty title.
    return {};
}

std::string title(TextMode mode, InterfaceLanguage language) {
    switch (mode) {
        case TextMode::summary: return localizedText("Конспект", "Summary", language);
        case TextMode::readable: return localizedText("Читаемый", "Readable", language);
        case TextMode::verbatim: return localizedText("Дословный", "Verbatim", language);
    }
    return {};
}

std::string LibraryRow::id() const {
    // Reads only the pointer that matches kind; a row made by working() has a null record, so
    // checking kind first is required.
    if (kind == Kind::working) return "q-" + queueRow->id.string();
    return "r-" + record->id.string();
}

}  // namespace lorvane
