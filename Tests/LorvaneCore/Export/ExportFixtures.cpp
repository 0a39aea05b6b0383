#include "Export/ExportFixtures.h"

namespace lorvane::testing {

using Summary = StructuredSummary;

TranscriptWord word(std::string text, double start, double end) {
    return TranscriptWord{std::move(text), start, end, 0.9f};
}

Transcript makeTranscript(std::vector<TranscriptWord> words, std::vector<SpeakerSpan> speakers,
                          Transcript::SpeakerNames names) {
    return Transcript("встреча.m4a", 65, TranscriptionLanguage::russian, platform::dateFromUnixSeconds(1740821400), 10,
                      5, std::move(words), std::move(speakers), {}, {}, {}, std::move(names));
}

Transcript twoSpeakerTranscript() {
    Transcript transcript = makeTranscript(
        {word("Привет,", 0.0, 0.5), word("коллеги.", 0.5, 1.0), word("Начнём", 1.2, 1.6), word("с", 1.6, 1.7),
         word("<бюджета>.", 1.7, 2.4), word("Да,", 4.0, 4.3), word("давайте", 4.3, 4.8), word("кубер.", 4.8, 5.3)},
        {SpeakerSpan{WordRange(0, 4), "A"}, SpeakerSpan{WordRange(5, 7), "B"}}, {{"A", "Анна & Ко"}});
    transcript.applyPolishedLayer(
        {PolishedSpan{WordRange(0, 4), "Привет, коллеги! Начнём с бюджета.", "model", 1, transcript.createdAt()}});
    transcript.applyGlossaryLayer({GlossarySpan{WordRange(7, 7), "Kubernetes.", "rule", 0.9}});
    return transcript;
}

StructuredSummary richSummary() {
    Summary summary;
    summary.templateID = "digest";
    summary.templateTitle = "Дайджест";
    summary.model = "model";
    summary.promptVersion = 1;
    summary.createdAt = platform::dateFromUnixSeconds(1740821400);
    summary.overview = "Обсудили бюджет & сроки.";
    summary.title = "Q&A <notes>";
    summary.subtitle = "Планёрка";
    summary.kind = "встреча";
    summary.tags = {"бюджет", "k8s"};

    Summary::Section decisions;
    decisions.title = "Решения";
    decisions.icon = "✓";
    decisions.startSeconds = 62;
    decisions.items = {{"Купить **серверы**", "Анна", "март", std::nullopt},
                       {"Нанять <двоих>", std::nullopt, std::nullopt, std::nullopt}};
    Summary::Section plain;
    plain.title = "Итоги";
    plain.items = {{"Первый", std::nullopt, std::nullopt, std::nullopt}};
    plain.body = {Summary::Block::makeParagraph("a **b** c **d")};
    Summary::Section notes;
    notes.title = "Заметки";
    notes.body = {Summary::Block::makeQuote(7), Summary::Block::makeQuote(1),
                  Summary::Block::makeCallout({Summary::Callout::Kind::accent, "!", "Важно", {"Раз", "**Два**"}}),
                  Summary::Block::makeCallout({Summary::Callout::Kind::caution, std::nullopt, "Риск", {"Сроки"}})};
    summary.sections = {decisions, plain, notes};

    summary.quotes = {
        Summary::Quote{"бюджет \"растёт\"", WordRange(0, 2), 42, std::nullopt, std::nullopt},
        Summary::Quote{"давайте кубер", WordRange(5, 7), 75, "B", "Давайте Kubernetes"},
    };
    summary.checklist = {
        {"Анна", {{"Счёт", "до пятницы"}, {"Письмо", std::nullopt}, {"Звонок", std::nullopt}}},
        {"Борис", {{"План", std::nullopt}, {"Отчёт", "к марту"}}},
    };
    return summary;
}

}  // namespace lorvane::testing
