/*
 * Checks the small value types around summaries: JSON round trips and strict decoding for
 * GlossaryTerm, SummaryTemplate, UserProfile and SummaryBlocks. It also checks the prompt text
 * UserProfile and SummaryBlocks add for the model. Every rejected input here is expected to throw
 * platform::DecodingError, whether a key is missing or has the wrong type.
 */
#include "LorvaneCore/Glossary/GlossaryTerm.h"
#include "LorvaneCore/Summary/SummaryBlocks.h"
#include "LorvaneCore/Summary/SummaryTemplate.h"
#include "LorvaneCore/Summary/UserProfile.h"
#include "Platform/JSON/DecodingError.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using nlohmann::json;

namespace {

// Builds a term with a fresh random UUID, so terms made by separate calls differ by id even with
// the same text.
GlossaryTerm glossaryTerm(const std::string& text, bool enabled, std::vector<std::string> aliases = {}) {
    return GlossaryTerm{platform::UUID::random(), text, std::move(aliases), enabled};
}

}  // namespace

TEST(GlossaryTerm, RoundTripsAndRequiresEveryKey) {
    const GlossaryTerm original{*platform::UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
                                "Kubernetes",
                                {"кубер", "k8s", "кубернетес"},
                                false};
    const json written = original.toJSON();
    // The id is written in upper case, and a lower-case id decodes to the same term.
    EXPECT_EQ(written["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(GlossaryTerm::fromJSON(written), original);

    json lowerCaseId = written;
    lowerCaseId["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    EXPECT_EQ(GlossaryTerm::fromJSON(lowerCaseId), original);

    // Equality covers alias order and the id, not only the text.
    json reordered = written;
    reordered["aliases"] = {"k8s", "кубер", "кубернетес"};
    EXPECT_NE(GlossaryTerm::fromJSON(reordered), original);
    GlossaryTerm sameTextOtherId = original;
    sameTextOtherId.id = platform::UUID::random();
    EXPECT_NE(sameTextOtherId, original);

    for (const char* key : {"id", "text", "aliases", "enabled"}) {
        json missing = written;
        missing.erase(key);
        EXPECT_THROW(GlossaryTerm::fromJSON(missing), platform::DecodingError) << key;
    }
    // A value of the wrong type fails too, including an id that is not a UUID.
    for (const auto& [key, wrong] : std::vector<std::pair<const char*, json>>{
             {"id", "not-a-uuid"}, {"aliases", "k8s"}, {"enabled", "yes"}, {"text", 5}}) {
        json bad = written;
        bad[key] = wrong;
        EXPECT_THROW(GlossaryTerm::fromJSON(bad), platform::DecodingError) << key;
    }
}

TEST(SummaryTemplate, RoundTripsWithAllEightKeysAndReadsLayoutStrictly) {
    const SummaryTemplate rubric("meeting", "Планёрка", "Решения и задачи", 6, "Ты — секретарь/редактор.",
                                 {{"decisions", "Решения", false}, {"tasks", "Задачи", true}}, true,
                                 SummaryTemplate::Layout::rubrics);
    const json written = rubric.toJSON();
    // Eight keys: id, title, subtitle, promptVersion, systemPrompt, sections, wantsQuotes and
    // layout. Each section writes key, title and hideWhenEmpty.
    EXPECT_EQ(written.size(), 8u);
    EXPECT_EQ(written["sections"][1], (json{{"key", "tasks"}, {"title", "Задачи"}, {"hideWhenEmpty", true}}));
    EXPECT_EQ(SummaryTemplate::fromJSON(written), rubric);

    const SummaryTemplate thematic("digest", "Дайджест", "", 3, "prompt", {}, false, SummaryTemplate::Layout::thematic);
    const json thematicJSON = thematic.toJSON();
    EXPECT_EQ(thematicJSON["sections"], json::array());
    EXPECT_EQ(thematicJSON["layout"], "thematic");
    EXPECT_EQ(SummaryTemplate::fromJSON(thematicJSON), thematic);

    // Only layout is optional: absent or null reads as rubrics. A value in another case, such as
    // "Thematic", is refused.
    json noLayout = written, nullLayout = written;
    noLayout.erase("layout");
    nullLayout["layout"] = nullptr;
    EXPECT_EQ(SummaryTemplate::fromJSON(noLayout).layout(), SummaryTemplate::Layout::rubrics);
    EXPECT_EQ(SummaryTemplate::fromJSON(nullLayout).layout(), SummaryTemplate::Layout::rubrics);

    json capitalised = written;
    capitalised["layout"] = "Thematic";
    EXPECT_THROW(SummaryTemplate::fromJSON(capitalised), platform::DecodingError);
    for (const char* key : {"id", "title", "subtitle", "promptVersion", "systemPrompt", "sections", "wantsQuotes"}) {
        json missing = written;
        missing.erase(key);
        EXPECT_THROW(SummaryTemplate::fromJSON(missing), platform::DecodingError) << key;
    }
    json sectionWithoutFlag = written;
    sectionWithoutFlag["sections"][0].erase("hideWhenEmpty");
    EXPECT_THROW(SummaryTemplate::fromJSON(sectionWithoutFlag), platform::DecodingError);
}

TEST(UserProfile, RoundTripsRequiresAllFourKeysAndCountsBlanksAsContent) {
    const UserProfile profile{"врач", "Клиника №1", {"Анна", "Борис"}, "Записи приёмов."};
    EXPECT_EQ(UserProfile::fromJSON(profile.toJSON()), profile);
    for (const char* key : {"occupation", "organization", "people", "notes"}) {
        json missing = profile.toJSON();
        missing.erase(key);
        EXPECT_THROW(UserProfile::fromJSON(missing), platform::DecodingError) << key;
    }
    // isEmpty treats a blank occupation or an empty name in people as content; only a fully
    // default profile is empty.
    EXPECT_TRUE(UserProfile{}.isEmpty());
    EXPECT_FALSE((UserProfile{" ", "", {}, ""}.isEmpty()));
    EXPECT_FALSE((UserProfile{"", "", {""}, ""}.isEmpty()));
}

// The fragment opens with head and then lists occupation, organization, people, terms and notes in
// that order. An empty profile with only disabled terms gives an empty string.
TEST(UserProfile, PromptFragmentListsTheNonEmptyFieldsAndEnabledTerms) {
    const std::string head = "\n\nЧто полезно знать о записи:\n";
    struct Case {
        UserProfile profile;
        std::vector<GlossaryTerm> glossary;
        std::string expected;
    };
    // "Юрист." gains a second period because the occupation line ends with one of its own. Notes
    // are copied verbatim, trailing spaces kept, and close the fragment without a period. Terms
    // keep their order and duplicates, skip disabled entries and never show aliases.
    const std::vector<Case> cases = {
        {{}, {}, ""},
        {{}, {glossaryTerm("Kafka", false)}, ""},
        {{"", "", {}, "Говорим быстро.  "}, {}, head + "Говорим быстро.  "},
        {{"", "", {"Анна", "Борис"}, ""}, {}, head + "Постоянные участники: Анна; Борис."},
        {{"Юрист.", "", {}, ""}, {}, head + "Род занятий: Юрист.."},
        {{"врач", "Клиника", {"Анна"}, "Заметки"},
         {glossaryTerm("Kafka", true, {"кафка"}), glossaryTerm("Redis", false), glossaryTerm("Kafka", true), glossaryTerm("gRPC", true)},
         head + "Род занятий: врач.\nОрганизация: Клиника.\nПостоянные участники: Анна.\n"
                "Профессиональные термины, которые могут встретиться: Kafka, Kafka, gRPC.\nЗаметки"},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(testCase.profile.promptFragment(testCase.glossary), testCase.expected) << testCase.expected;
}

// SummaryBlocks is a bit set: standard is 15 and removing quotes leaves 11, so quotes is 4. Every
// missing standard block is named, in the order tags, callouts, quotes, checklist. An extra bit
// such as 16 changes nothing, so 15 and 31 need no exclusion, while 0 and 16 name all four.
TEST(SummaryBlocks, ExclusionPromptNamesTheMissingBlocksInOrder) {
    const std::string quote = "не вставляй цитаты (\"quote\")";
    const std::string all =
        "не возвращай \"tags\"; не вставляй врезки (\"callout\"); " + quote + "; не возвращай \"checklist\"";
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {15, ""},
        {31, ""},
        {11, "\n\nВ этот раз: " + quote + "."},
        {0, "\n\nВ этот раз: " + all + "."},
        {16, "\n\nВ этот раз: " + all + "."},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(SummaryBlocks{raw}.exclusionPrompt(), expected) << raw;

    SummaryBlocks blocks{SummaryBlocks::standard};
    blocks.remove(SummaryBlocks::quotes);
    EXPECT_EQ(blocks.rawValue, 11);
    EXPECT_EQ(blocks.toJSON(), json(11));
    // fromJSON keeps bits outside standard and requires a JSON number.
    EXPECT_EQ(SummaryBlocks::fromJSON(json(31)).rawValue, 31);
    EXPECT_THROW(SummaryBlocks::fromJSON(json("15")), platform::DecodingError);
}
