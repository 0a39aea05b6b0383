/*
 * Shows, for every library record, the file name DocumentNaming derives and which source it came
 * from, then a tally per source. The interface language is read once on the main queue and used
 * for all records.
 */
#include "Lorvane/Program/Commands/NameTrialCommand.h"

#include "Lorvane/Program/ConsoleStreams.h"
#include "Lorvane/Program/LibraryRecords.h"
#include "Lorvane/Program/RunBlocking.h"
#include "LorvaneCore/Export/DocumentNaming.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Settings/Settings.h"

#include <array>

namespace lorvane {

int runNameTrial() { return runBlocking<int>(performNameTrial); }

int performNameTrial() {
    const std::optional<std::vector<TranscriptRecord>> loaded = allRecordsOrReport("Библиотека недоступна: ");
    if (!loaded) return 1;
    const std::vector<TranscriptRecord>& records = *loaded;
    if (records.empty()) {
        writeLine(stdout, "Библиотека пуста.");
        return 0;
    }
    const InterfaceLanguage language =
        onMainQueue<InterfaceLanguage>([] { return Settings::shared().interfaceLanguage(); });
    writeLine(stdout, "Записей: " + std::to_string(records.size()));
    writeLine(stdout, "");

    using DocumentNaming::Source;
    constexpr std::array<Source, 3> order = {Source::summaryTitle, Source::sourceFile, Source::date};
    // The array is indexed by each source's underlying value, so every Source must cast to below
    // order.size(). `order` only fixes the sequence of the tally lines.
    std::array<size_t, order.size()> counts{};
    for (const TranscriptRecord& record : records) {
        const DocumentNaming::Name name = DocumentNaming::name(record.transcript, language);
        ++counts[static_cast<size_t>(name.source)];
        writeLine(stdout, "  " + record.transcript.sourceFileName());
        writeLine(stdout, "    → «" + name.name + "»  (" + std::string(DocumentNaming::explanation(name.source)) + ")");
    }
    writeLine(stdout, "");
    for (const Source source : order) {
        const size_t count = counts[static_cast<size_t>(source)];
        // Sources that no record used are left out of the tally.
        if (count > 0)
            writeLine(stdout, "  " + std::string(DocumentNaming::explanation(source)) + ": " + std::to_string(count));
    }
    return 0;
}

}  // namespace lorvane
