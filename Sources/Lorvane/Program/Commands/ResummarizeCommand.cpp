/*
 * Rebuilds one record's structured summary with the configured language model and stores it.
 * performResummarize picks the record from a snapshot of the library, then reads the needed
 * settings and the client on the main queue. It chooses a template, runs SummaryBuilder and writes
 * the result back through TranscriptStore::modify onto the record's current stored state. It
 * prints a report from what was stored. Every failure after the record is picked goes through one
 * catch and gives status 1.
 */
#include "Lorvane/Program/Commands/ResummarizeCommand.h"

#include "Lorvane/Program/ConsoleStreams.h"
#include "Lorvane/Program/EnvironmentLocale.h"
#include "Lorvane/Program/LibraryRecords.h"
#include "Lorvane/Program/RunBlocking.h"
#include "LorvaneCore/LLM/ConfiguredLLMClient.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryBuilder.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "LorvaneCore/Text/TextJoining.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/LocalizedDescription.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace lorvane {

namespace {

// A copy of the settings the build needs, taken in one main-queue call so the build itself reads
// no shared settings.
struct SummarySettings {
    std::string defaultTemplateID;
    UserProfile profile;
    std::vector<GlossaryTerm> glossary;
    SummaryBlocks blocks;
    std::string model;
};

// Returns a pointer into `records`, valid only while that vector lives, or none for an empty
// library or no match. Without a name part the first record is taken. Otherwise it tests for a
// substring after lowercasing both sides in the environment's locale, so "Лекция" finds
// "лекция-03.m4a". The first match in list order wins.
const TranscriptRecord* pickRecord(const std::vector<TranscriptRecord>& records,
                                   const std::optional<std::string>& namePart) {
    if (records.empty()) return nullptr;
    if (!namePart) return &records.front();
    const std::string locale = environmentLocaleName();
    const std::string wanted = lowercasedInLocale(*namePart, locale);
    const auto found = std::find_if(records.begin(), records.end(), [&](const TranscriptRecord& record) {
        return lowercasedInLocale(record.transcript.sourceFileName(), locale).find(wanted) != std::string::npos;
    });
    return found == records.end() ? nullptr : &*found;
}

// Uses the --template value, or the default ID when it is absent. An ID that names no template
// falls back to the first of all templates; only an empty template list throws.
SummaryTemplate chooseTemplate(const Arguments& arguments, const std::string& defaultID) {
    const SummaryTemplateStore& store = SummaryTemplateStore::shared();
    if (auto chosen = store.templateWithID(valueAfter(arguments, "--template").value_or(defaultID))) return *chosen;
    std::vector<SummaryTemplate> all = store.all();
    if (all.empty()) throw std::runtime_error("нет ни одного шаблона конспекта");
    return all.front();
}

// The rebuilt summary and the names for speakers still without one, applied
// to the record as it is stored now, so a change made meanwhile stays.
Transcript storeRebuilt(const TranscriptRecord& picked, const SummaryBuilder::Built& built) {
    const std::optional<TranscriptRecord> stored =
        TranscriptStore::shared().modify(picked.id, [&built](TranscriptRecord& record) {
            Transcript& transcript = record.transcript;
            transcript.setStructuredSummary(built.summary);
            Transcript::SpeakerNames names = transcript.speakerNames();
            // emplace leaves existing keys alone, so names given before win: stored {A: Анна} and
            // built {A: X, B: Борис} give {A: Анна, B: Борис}.
            for (const auto& [speaker, name] : built.speakerNames) names.emplace(speaker, name);
            transcript.setSpeakerNames(std::move(names));
        });
    // modify gives none when the record's ID is gone, which becomes the catch's error.
    if (!stored) throw std::runtime_error("запись исчезла из библиотеки");
    return stored->transcript;
}

void printReport(const Transcript& transcript) {
    // Dereferenced without a check, because storeRebuilt has just set the summary.
    const StructuredSummary& summary = *transcript.structuredSummary();
    size_t timedSections = 0;
    size_t dueItems = 0;
    for (const StructuredSummary::Section& section : summary.sections) {
        if (section.startSeconds) ++timedSections;
        dueItems += std::count_if(section.items.begin(), section.items.end(),
                                  [](const StructuredSummary::Section::Item& item) { return item.due.has_value(); });
    }
    std::vector<std::string> names;
    for (const auto& [speaker, name] : transcript.speakerNames()) names.push_back(speaker + " → " + name);
    // Sorted so the order of the lines follows the text of the entries.
    std::sort(names.begin(), names.end());

    writeLine(stdout, "  тип записи: " + (summary.kind.empty() ? std::string("— не назван —") : summary.kind));
    writeLine(stdout, "  заголовок: " + (summary.title.empty() ? std::string("— нет —") : summary.title));
    writeLine(stdout, "  разделов: " + std::to_string(summary.sections.size()) +
                          ", из них с временем: " + std::to_string(timedSections));
    writeLine(stdout, "  пунктов со сроком: " + std::to_string(dueItems));
    writeLine(stdout, "  цитат: " + std::to_string(summary.quotes.size()) +
                          ", чек-лист: " + std::to_string(summary.checklist.size()));
    writeLine(stdout,
              "  имена говорящих: " + (names.empty() ? std::string("— не названы —") : joinedText(names, ", ")));
}

}  // namespace

int runResummarize(const Arguments& arguments) {
    return runBlocking<int>([&arguments] { return performResummarize(arguments); });
}

int performResummarize(const Arguments& arguments) {
    // A following "--…" argument such as --template is not taken as the name part.
    const std::optional<std::string> namePart = valueAfterUnlessSwitch(arguments, "--resummarize");
    const std::vector<TranscriptRecord> records = allRecordsOrNone();
    const TranscriptRecord* picked = pickRecord(records, namePart);
    if (!picked) {
        writeLine(stdout, namePart ? "Записи с «" + *namePart + "» в имени нет." : std::string("Библиотека пуста."));
        return 1;
    }
    try {
        const SummarySettings settings = onMainQueue<SummarySettings>([] {
            Settings& shared = Settings::shared();
            return SummarySettings{shared.defaultTemplateID(), shared.userProfile(), shared.glossary(),
                                   shared.summaryBlocks(), shared.llmModel()};
        });
        const SummaryTemplate summaryTemplate = chooseTemplate(arguments, settings.defaultTemplateID);
        std::shared_ptr<LLMClient> client =
            onMainQueue<std::shared_ptr<LLMClient>>([] { return makeConfiguredLLMClient(Settings::shared()); });
        if (!client) {
            writeLine(stdout, "Языковая модель не настроена — нужен ключ (--set-llm-key).");
            return 1;
        }
        writeLine(stdout, "Пересобираю «" + picked->transcript.sourceFileName() + "» по шаблону «" +
                              summaryTemplate.title() + "» (версия промпта " +
                              std::to_string(summaryTemplate.promptVersion()) + ")…");
        // Flushed so the line shows before the build, which can take long.
        std::fflush(stdout);
        const SummaryBuilder::Built built =
            SummaryBuilder::build(picked->transcript, summaryTemplate, settings.profile, settings.glossary,
                                  settings.blocks, *client, settings.model);
        // The report comes from the stored transcript, so it also shows names kept from before.
        printReport(storeRebuilt(*picked, built));
        return 0;
    } catch (const std::exception& error) {
        writeLine(stderr, std::string("Конспект собрать не удалось: ") + platform::localizedDescription(error));
        return 1;
    }
}

}  // namespace lorvane
