/*
 * Builds one structured summary that reaches every branch the exporters have. It holds text with
 * &, < and > for escaping, and bold markers including an unclosed one. It has a decisions section
 * with and without assignee and due date, one section with a start time and others without, and
 * quote blocks pointing at a valid and an out-of-range quote index. It also has callouts of both
 * kinds with and without an icon, quotes with and without a speaker or display text, and a
 * checklist of five tasks in two groups.
 */
#include "Export/ExportFixtures.h"

namespace lorvane::testing {

using Summary = StructuredSummary;

StructuredSummary richSummary() {
    Summary summary;
    summary.templateID = "digest";
    summary.templateTitle = "Дайджест";
    summary.model = "model";
    summary.promptVersion = 1;
    // Same instant the HTML date test pins as 1 March 2025, 09:30 UTC.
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
    // Quote index 7 is past the two quotes set below and must be skipped; index 1 names the second
    // quote.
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
