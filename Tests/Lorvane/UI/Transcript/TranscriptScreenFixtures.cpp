/*
 * Builds shared test data for the transcript-screen tests, all of it deterministic apart from
 * record ids. The data is a rich thematic structured summary, a flat summary, a long synthetic
 * two-speaker transcript, a section builder and a record wrapper.
 */
#include "TranscriptScreenFixtures.h"

#include "Export/ExportFixtures.h"
#include "Transcript/TranscriptFixtures.h"

#include <string>
#include <vector>

namespace lorvane::testing {

using Summary = StructuredSummary;

StructuredSummary thematicSummary() {
    // Starts from richSummary and overrides its title, subtitle, overview, tags and quotes. Its
    // sections are replaced outright below.
    Summary summary = richSummary();
    summary.title = "Бюджет на второй квартал и сроки запуска";
    summary.subtitle = "Планёрка команды: что решили и что осталось";
    summary.overview = "Обсудили, хватит ли денег на серверы, и решили сдвинуть запуск на две недели.";
    summary.tags = {"бюджет", "запуск", "k8s"};
    // Quote blocks refer to these by index. Block makeQuote(0) is the quote with a speaker, a time
    // of 42.4 and no polished wording. Block makeQuote(1) is the quote with no speaker, a time of
    // 125 and a polished wording.
    summary.quotes = {
        Summary::Quote{"бюджет растёт быстрее плана, серверы дорожают", WordRange(0, 5), 42.4, "Анна", std::nullopt},
        Summary::Quote{"давайте кубер поднимем сами", WordRange(6, 9), 125, std::nullopt,
                       "Давайте поднимем Kubernetes сами"},
    };

    Summary::Section theme;
    theme.title = "Деньги и сроки";
    theme.icon = "💰";
    // Only this section has a start time. "Без времени" leaves startSeconds unset.
    theme.startSeconds = 62;
    theme.body = {
        Summary::Block::makeParagraph("Расходы растут, и это **важно**: серверы подорожали на *треть*, а `k8s` "
                                      "команда хочет поднять сама. Подробности в [плане](https://example.com/plan)."),
        Summary::Block::makeCallout(
            {Summary::Callout::Kind::accent, "💡", "Главное", {"Запуск сдвигается на **две недели**."}}),
        Summary::Block::makeQuote(0),
        Summary::Block::makeCallout({Summary::Callout::Kind::caution,
                                     "⚠️",
                                     "Риск",
                                     {"Если серверы не приедут к марту, сдвиг станет больше."}}),
        Summary::Block::makeQuote(1),
        Summary::Block::makeParagraph("<b>x</b> & y ![схема](/tmp/plan.png) — так и записано."),
    };
    Summary::Section quiet;
    quiet.title = "Без времени";
    quiet.body = {Summary::Block::makeParagraph("Тема без своего времени и без цитат.")};

    Summary::Section points;
    points.title = "Главное";
    // Only the middle point carries a time, 3725.4 s, and the other two have none.
    points.items = {{"Бюджет растёт быстрее плана", std::nullopt, std::nullopt, std::nullopt},
                    {"Запуск переносим на две недели", std::nullopt, std::nullopt, 3725.4},
                    {"Пункт **без** времени и без совпадений", std::nullopt, std::nullopt, std::nullopt}};

    Summary::Section assignments;
    assignments.title = "Поручения";
    assignments.items = {{"Подготовить отчёт, до пятницы", "Анна", std::nullopt, std::nullopt},
                         {"Согласовать закупку серверов с финансовым отделом", "Борис", "к марту", std::nullopt},
                         {"Написать всем участникам итоги", std::nullopt, std::nullopt, std::nullopt}};

    summary.sections = {theme, quiet, points, assignments};
    // Checklist entries are grouped by person. Each entry has an optional note.
    summary.checklist = {
        {"Анна", {{"Отправить счёт", "до пятницы, иначе сдвинется оплата"}, {"Письмо поставщику", std::nullopt}}},
        {"Борис", {{"План закупок", std::nullopt}}},
    };
    return summary;
}

TranscriptSummary flatSummary() {
    return TranscriptSummary{"Обсудили бюджет и сроки. Решили перенести запуск на две недели.",
                             {"Бюджет растёт быстрее плана", "Запуск переносим"},
                             {"Подготовить отчёт, до пятницы", "Позвонить поставщику"},
                             {"Хватит ли серверов к марту?"}};
}

// Words are 0.08 s long and start every 0.1 s, with an extra 0.3 s gap after each paragraph. The
// text cycles through twenty words, shifted by the paragraph index.
Transcript longTranscript(size_t count) {
    static const char* const texts[] = {"итак",    "бюджет",   "растёт",  "и",   "серверы",      "дорожают,", "поэтому",
                                        "запуск",  "сдвигаем", "на",      "две", "недели",       "а",         "отчёт",
                                        "готовим", "к",        "пятнице", "как", "договорились", "раньше."};
    std::vector<TranscriptWord> words;
    std::vector<SpeakerSpan> speakers;
    std::vector<ParagraphSpan> paragraphs;
    double at = 0;
    for (size_t index = 0; index < count; ++index) {
        const auto first = static_cast<int64_t>(words.size());
        // The length runs from 8 to 32 words. For example, index 0 gives 8 + 0 = 8 words, index 4
        // gives 8 + 28 % 25 = 11, and index 21 gives 8 + 147 % 25 = 30.
        const size_t length = 8 + (index * 7) % 25;
        for (size_t position = 0; position < length; ++position) {
            words.push_back(word(texts[(index + position) % std::size(texts)], at, at + 0.08));
            at += 0.1;
        }
        const auto last = static_cast<int64_t>(words.size()) - 1;
        paragraphs.push_back(ParagraphSpan{WordRange(first, last)});
        // Speakers alternate A, B, A, …, one per paragraph. The final argument below names only A.
        speakers.push_back(SpeakerSpan{WordRange(first, last), index % 2 == 0 ? "A" : "B"});
        at += 0.3;
    }
    // The creation date is fixed, so date texts stay the same between runs. The values 10 and 5
    // are the processing and recognition seconds, in constructor order.
    return Transcript("встреча.m4a", at, TranscriptionLanguage::russian, platform::dateFromUnixSeconds(1740821400), 10,
                      5, std::move(words), std::move(speakers), std::move(paragraphs), {}, {}, {{"A", "Анна"}});
}

StructuredSummary::Section section(std::string title, std::vector<StructuredSummary::Section::Item> items,
                                   std::vector<StructuredSummary::Block> body) {
    Summary::Section result;
    result.title = std::move(title);
    result.items = std::move(items);
    result.body = std::move(body);
    return result;
}

TranscriptRecord recordOf(Transcript transcript) {
    // Each call draws a new random UUID, so two records made from the same transcript are still
    // distinct.
    return TranscriptRecord(platform::UUID::random(), std::move(transcript), std::nullopt, RecordOrigin::local);
}

}  // namespace lorvane::testing
