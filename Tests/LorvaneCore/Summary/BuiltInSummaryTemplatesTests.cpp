/*
 * Pins the six built-in summary templates: the order all() lists them in, and each one's id,
 * titles, prompt version, layout, sections and quote flag. It also checks a lossless round trip
 * through the JSON form and the wording of every system prompt. The plain prompt is compared whole
 * against PLAIN. The other five are checked as ordered fragments with expectTextsInOrder, so
 * wording between the pieces may change while the listed pieces and their order may not. Fragments
 * shared by several prompts live in the constants at the top, so changing a common rule fails
 * every template that carries it.
 */
#include "LorvaneCore/Summary/BuiltInSummaryTemplates.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Files/Folders.h"
#include "Platform/JSON/JsonReader.h"
#include "Support/TestEnvironment.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using Layout = SummaryTemplate::Layout;
namespace fs = std::filesystem;

namespace {

using Sections = std::vector<std::pair<std::string, std::string>>;

// Flattens sections to (key, title) pairs in their listed order, so one vector comparison reports
// a missing, extra, renamed or reordered section.
Sections sectionsOf(const SummaryTemplate& value) {
    Sections result;
    for (const auto& sectionTemplate : value.sections())
        result.emplace_back(sectionTemplate.key, sectionTemplate.title);
    return result;
}

// Each text appears in the prompt, in this order.
void expectTextsInOrder(const std::string& prompt, const std::vector<std::string>& texts, const std::string& id) {
    // Each search starts just past the previous match, so texts must appear in the listed order
    // without overlapping: for prompt "ab" and texts "ab", "b", the second search starts at 2 and
    // fails.
    size_t from = 0;
    for (const auto& text : texts) {
        const size_t at = prompt.find(text, from);
        // An ASSERT in a void helper returns from the helper only, so the rest of this prompt's
        // fragments are skipped while the caller goes on to the next template.
        ASSERT_NE(at, std::string::npos) << id << ": " << text;
        from = at + text.size();
    }
}

// The expected plain prompt, byte for byte. The custom raw-string delimiter lets it hold quotes,
// braces and newlines as written, and it ends without a newline.
const char* const PLAIN = R"PLAIN(Ты помогаешь разобрать расшифровку разговора или записи.

На входе — текст записи, разбитый на пронумерованные абзацы вида
«[12] ...». Номер в квадратных скобках понадобится тебе для цитат.

Верни ТОЛЬКО объект JSON, без markdown-обёрток и пояснений:

{
  "kind": "что это за запись, два-три слова: «голосовая заметка», «разговор с мастером», «экскурсия»",
  "title": "заголовок по смыслу записи, НЕ БОЛЬШЕ ПЯТИ СЛОВ; назывное. Сразу называй предмет: не «Обсуждение покупки», а «Покупка Honda HR-V»",
  "overview": "два-три предложения: что это за запись и о чём она",
  "points": [{"text": "главное по пунктам, в порядке изложения", "paragraph": номер абзаца}],
  "actions": [{"text": "что кто-то собирается сделать, если это прозвучало", "paragraph": номер абзаца}],
  "open": [{"text": "вопрос или неясность без ответа", "paragraph": номер абзаца}],
  "quotes": [{"paragraph": 12, "text": "дословная цитата"}]
}

Правила:
— пиши на языке записи;
— опирайся только на текст, ничего не додумывай;
— если действий или открытых вопросов в записи нет, верни пустые списки, а не выдуманные пункты;
— "paragraph" у пункта — номер того абзаца, где это прозвучало. Не уверен — не ставь поле вовсе; чужой номер хуже его отсутствия, потому что по нему человек перемотает запись не туда;
— цитаты приводи ДОСЛОВНО;
— не больше пяти цитат;
— в расшифровке бывают ошибки распознавания; не строй выводы на одном непонятном слове.)PLAIN";

// The title instruction shared by meeting, lecture, interview and digest; hiring carries its own
// title wording instead.
const std::string TITLE =
    "заголовок по смыслу записи, НЕ БОЛЬШЕ ПЯТИ СЛОВ; назывное. Сразу называй предмет: не «Обсуждение покупки», а "
    "«Покупка Honda HR-V»";
// Requires a newline before the rules header and the language rule right after it; the one-element
// vector is used through [0].
const std::vector<std::string> SHARED_RULES_START = {"\nПравила:\n— пиши на языке записи;\n"};
// Ends without a newline, so it matches whatever follows the rule in a prompt.
const std::string PARAGRAPH_RULE =
    "— \"paragraph\" у пункта — номер того абзаца, где это прозвучало. Не уверен — не ставь поле вовсе; чужой номер "
    "хуже его отсутствия, потому что по нему человек перемотает запись не туда;";
// The closing two rules, with no newline after since the prompts end there; digest ends with a
// rule set of its own and does not use this.
const std::string LAST_RULES =
    "— не больше пяти цитат;\n— в расшифровке бывают ошибки распознавания; не строй выводы на одном непонятном слове.";

}  // namespace

TEST(BuiltInSummaryTemplates, ValuesAndSections) {
    // Holds a reference, so the same template is both compared with all()[i] and inspected field
    // by field.
    struct Expected {
        const SummaryTemplate& value;
        const char* id;
        const char* title;
        const char* subtitle;
        int64_t version;
        Layout layout;
        Sections sections;
    };
    // Listed in the order all() must return. Digest sits second, has the thematic layout and no
    // sections, and meeting alone is at prompt version 6.
    const Expected expected[] = {
        {BuiltInSummaryTemplates::meeting(),
         "meeting",
         "Планёрка",
         "Договорённости, решения и задачи с исполнителями",
         6,
         Layout::rubrics,
         {{"decisions", "Решили"}, {"tasks", "Кто что делает"}, {"risks", "Осталось открытым"}}},
        {BuiltInSummaryTemplates::digest(),
         "digest",
         "Разбор",
         "Связный разбор по темам: проза, выводы и что делать дальше",
         4,
         Layout::thematic,
         {}},
        {BuiltInSummaryTemplates::lecture(),
         "lecture",
         "Лекция",
         "Темы по порядку, главные мысли и что стоит запомнить",
         4,
         Layout::rubrics,
         {{"topics", "О чём говорили"},
          {"keyPoints", "Главные мысли"},
          {"terms", "Термины и имена"},
          {"questions", "Вопросы и ответы"}}},
        {BuiltInSummaryTemplates::interview(),
         "interview",
         "Интервью",
         "О чём спрашивали, что ответили и что прозвучало впервые",
         4,
         Layout::rubrics,
         {{"themes", "О чём говорили"},
          {"answers", "Что ответили"},
          {"facts", "Названные факты"},
          {"open", "Осталось без ответа"}}},
        {BuiltInSummaryTemplates::hiring(),
         "hiring",
         "Собеседование",
         "Опыт, ответы, договорённости и что осталось невыясненным",
         4,
         Layout::rubrics,
         {{"experience", "Опыт и навыки"},
          {"answers", "Что ответил"},
          {"conditions", "Условия"},
          {"gaps", "Осталось невыясненным"}}},
        {BuiltInSummaryTemplates::plain(),
         "plain",
         "Просто конспект",
         "Если запись не подходит ни под один из видов выше",
         4,
         Layout::rubrics,
         {{"points", "Главное"}, {"actions", "Что собираются сделать"}, {"open", "Открытые вопросы"}}},
    };
    // Asserted first so the index into all() inside the loop stays in range.
    ASSERT_EQ(BuiltInSummaryTemplates::all().size(), 6u);
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        // Compares whole templates, so a match means every field agrees at that position.
        EXPECT_EQ(BuiltInSummaryTemplates::all()[i], e.value) << "listing order";
        EXPECT_EQ(e.value.id(), e.id);
        EXPECT_EQ(e.value.title(), e.title);
        EXPECT_EQ(e.value.subtitle(), e.subtitle);
        EXPECT_EQ(e.value.promptVersion(), e.version);
        EXPECT_EQ(e.value.layout(), e.layout);
        // Every template wants quotes, digest included, even though the digest prompt has no
        // "quotes" key.
        EXPECT_TRUE(e.value.wantsQuotes());
        EXPECT_EQ(sectionsOf(e.value), e.sections) << e.id;
        // Every section of every template is hidden when empty.
        for (const auto& sectionTemplate : e.value.sections()) EXPECT_TRUE(sectionTemplate.hideWhenEmpty);
        // The JSON form reads back to the same eight fields.
        EXPECT_EQ(SummaryTemplate::fromJSON(platform::parseJson(e.value.toJSON().dump())), e.value);
    }
}

TEST(BuiltInSummaryTemplates, PromptsKeepTheirFrameKeysAndRules) {
    // Exact comparison: any change to the plain prompt, whitespace included, fails here.
    EXPECT_EQ(BuiltInSummaryTemplates::plain().systemPrompt(), PLAIN);

    // An example paragraph with a speaker name. Prompts differ after it: meeting and digest go on
    // with a space before the next words, interview and hiring with a line break, and lecture
    // shows no speaker at all.
    const std::string speaker = "«[12] Петров: ...». Номер в квадратных скобках понадобится тебе";
    // A blank line before the JSON instruction, and "kind" as the first key of the object.
    const std::vector<std::string> frameEnd = {
        "\n\nВерни ТОЛЬКО объект JSON, без markdown-обёрток и пояснений:\n\n{\n  \"kind\": "};
    struct Prompt {
        const SummaryTemplate& value;
        std::vector<std::string> inOrder;
    };
    // Fragment lists for five templates; plain is left out because it is compared whole above.
    // Meeting also requires the assignee and due keys and the rule that they be null when unnamed.
    // Lecture has no speaker example, and hiring has its own title instruction. Digest has a
    // subtitle, tags, sections, body and checklist schema, and closes with its own rules instead
    // of LAST_RULES.
    const Prompt prompts[] = {
        {BuiltInSummaryTemplates::meeting(),
         {"Ты помогаешь разобрать расшифровку рабочего совещания.\n\nНа входе — текст записи, разбитый на "
          "пронумерованные абзацы вида\n",
          speaker + " для цитат.",
          frameEnd[0],
          "«планёрка», «разбор задач», «созвон с подрядчиком»",
          "\"title\": \"" + TITLE,
          "\"overview\": \"два-три предложения: что за встреча и чем кончилась\"",
          "\"decisions\": [{\"text\": \"принятое решение\"",
          "\"assignee\": \"кто отвечает или null\"",
          "\"due\": \"к какому сроку или null\"",
          "\"paragraph\": номер абзаца, где это прозвучало}",
          "\"tasks\": [{\"text\": \"что нужно сделать\"",
          "\"risks\": [{\"text\": \"риск или открытый вопрос без ответа\"",
          "\"quotes\": [{\"paragraph\": 12, \"text\": \"дословная цитата из этого абзаца\"}]\n}",
          SHARED_RULES_START[0],
          "— опирайся только на текст, ничего не додумывай;\n",
          "— если решений, задач или рисков в записи нет, верни пустые списки, а не выдуманные пункты;\n",
          "— исполнителя и срок пиши только если они названы в записи; иначе assignee = null и due = null. Срок "
          "передавай "
          "словами записи («до пятницы», «в июне»), а не переводи в дату;\n",
          PARAGRAPH_RULE,
          "— цитаты приводи ДОСЛОВНО, слово в слово из указанного абзаца, и выбирай те, что стоит перечитать: "
          "формулировку решения, названную сумму, срок;\n",
          LAST_RULES}},
        {BuiltInSummaryTemplates::lecture(),
         {"Ты помогаешь разобрать расшифровку лекции, вебинара или доклада.\n\n",
          "\n«[12] ...». Номер в квадратных скобках понадобится тебе для цитат.", frameEnd[0],
          "«лекция», «вебинар», «доклад», «мастер-класс»", TITLE, "о чём лекция и к чему ведёт",
          "\"topics\": [{\"text\": \"тема по порядку изложения\", \"paragraph\": номер абзаца}]",
          "\"keyPoints\": [{\"text\": \"главная мысль или утверждение\"",
          "\"terms\": [\"термины и имена, которые прозвучали, с коротким пояснением из самой записи\"]",
          "\"questions\": [{\"text\": \"вопрос из зала и ответ на него\"",
          "\"quotes\": [{\"paragraph\": 12, \"text\": \"дословная цитата\"}]", SHARED_RULES_START[0],
          "— опирайся только на текст, ничего не додумывай и не дополняй своими знаниями по теме, даже если уверен;\n",
          "— пояснения к терминам бери из записи; если термин прозвучал без объяснения, так и пиши — только "
          "название;\n",
          "— если вопросов из зала не было, верни пустой список;\n", PARAGRAPH_RULE,
          "— цитаты приводи ДОСЛОВНО, слово в слово из указанного абзаца, и выбирай определения и формулировки, а не "
          "связки;\n",
          LAST_RULES}},
        {BuiltInSummaryTemplates::interview(),
         {"Ты помогаешь разобрать расшифровку интервью, беседы или подкаста.\n\n", speaker + "\nдля цитат.",
          frameEnd[0], "«интервью», «беседа», «подкаст», «разговор с клиентом»", TITLE, "кто с кем говорил и о чём",
          "\"themes\": [{\"text\": \"тема разговора\"",
          "\"answers\": [{\"text\": \"содержательный ответ: что именно сказано по сути\"",
          "\"facts\": [{\"text\": \"названный факт, число, дата, имя или название\"",
          "\"open\": [{\"text\": \"вопрос без ответа или обещание вернуться\"", "\"quotes\": [{\"paragraph\": 12",
          SHARED_RULES_START[0], "— опирайся только на текст, ничего не додумывай;\n",
          "— в «факты» попадает только то, что прозвучало числом, именем или названием; догадки и оценки туда не "
          "идут;\n",
          "— не пересказывай вопросы, если ответа на них не было, — им место в «open»;\n", PARAGRAPH_RULE,
          "— цитаты приводи ДОСЛОВНО и выбирай те, что стоит перечитать: выпад, признание, точную формулировку;\n",
          LAST_RULES}},
        {BuiltInSummaryTemplates::hiring(),
         {"Ты помогаешь разобрать расшифровку собеседования при найме.\n\n", speaker + "\nдля цитат.", frameEnd[0],
          "«собеседование», «техническое интервью», «знакомство с кандидатом»",
          "\"title\": \"заголовок по смыслу: роль и фамилия кандидата, если она прозвучала. НЕ БОЛЬШЕ ПЯТИ СЛОВ, "
          "назывное. "
          "Сразу называй предмет: не «Обсуждение покупки», а «Покупка Honda HR-V»\"",
          "на какую роль и как прошло", "\"experience\": [{\"text\": \"опыт или навык, названный кандидатом\"",
          "\"answers\": [{\"text\": \"ответ на заданный вопрос, по сути\"",
          "\"conditions\": [{\"text\": \"условие: деньги, сроки выхода, формат работы\"",
          "\"gaps\": [{\"text\": \"что осталось невыясненным и что стоит спросить дальше\"",
          "\"quotes\": [{\"paragraph\": 12", SHARED_RULES_START[0],
          "— опирайся только на текст, ничего не додумывай;\n",
          "— НЕ оценивай кандидата, не ставь баллов, не советуй нанимать или отказать и не делай выводов о его личных "
          "качествах: решение принимает человек, а твоё дело — показать, что прозвучало;\n",
          "— в «опыт» пиши то, что кандидат назвал, а не то, что из этого следует;\n", PARAGRAPH_RULE,
          "— цитаты приводи ДОСЛОВНО: формулировку условия, названную сумму, срок;\n", LAST_RULES}},
        {BuiltInSummaryTemplates::digest(),
         {"Ты редактор. Из расшифровки записи ты делаешь разбор, который человек прочтёт вместо самой записи и поймёт "
          "всё, "
          "что в ней было важного.\n\n",
          speaker + " для цитат.",
          frameEnd[0],
          "«обучающая встреча», «разбор рынка», «консультация», «планёрка»",
          TITLE,
          "\"subtitle\": \"одно предложение: о чём этот разбор\"",
          "\"tags\": [\"3–6 тем записи, по одному-двум словам, без решётки\"]",
          "\"overview\": \"два-три предложения: что за запись и чем кончилась\"",
          "\"sections\": [",
          "\"icon\": \"один эмодзи по теме раздела\"",
          "\"title\": \"тематический заголовок: о чём именно шла речь\"",
          "\"paragraph\": 12",
          "\"body\": [",
          "{\"type\": \"paragraph\", \"text\": \"связный абзац прозы; названия, суммы и сроки обрамляй двумя "
          "звёздочками\"}",
          "{\"type\": \"callout\", \"kind\": \"accent\", \"icon\": \"💎\", \"title\": \"ЗАГОЛОВОК ВРЕЗКИ\", \"text\": "
          "\"одна мысль, ради которой стоит остановиться\"}",
          "{\"type\": \"quote\", \"paragraph\": 12, \"text\": \"дословная цитата из этого абзаца\"}",
          "\"checklist\": [",
          "\"group\": \"Прямо сейчас\"",
          "\"items\": [{\"text\": \"что сделать\", \"why\": \"зачем это нужно\"}]",
          SHARED_RULES_START[0],
          "— опирайся только на текст, ничего не додумывай;\n— разделов от трёх до шести",
          "— цитат не больше пяти на весь разбор;\n",
          "— если делать нечего, верни пустой чек-лист, а не выдуманные пункты;\n— в расшифровке бывают ошибки "
          "распознавания; не строй выводы на одном непонятном слове."}},
    };
    // Each fragment list is checked against its own template, with the template id in every
    // failure message.
    for (const Prompt& prompt : prompts) {
        expectTextsInOrder(prompt.value.systemPrompt(), prompt.inOrder, prompt.value.id());
        // No checked prompt may end with a newline.
        EXPECT_FALSE(prompt.value.systemPrompt().ends_with("\n")) << prompt.value.id();
    }
    // Digest quotes live in its body as entries of type "quote", so the key "quotes", with a
    // closing quote right after the s, must not appear.
    EXPECT_EQ(BuiltInSummaryTemplates::digest().systemPrompt().find("\"quotes\""), std::string::npos);
}
