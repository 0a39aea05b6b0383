/*
 * Checks the JSON reading and writing of TranscriptSummary, ReadableVersion and StructuredSummary.
 * Round trips must give equal values or identical JSON. Missing, null or wrongly typed required
 * keys must throw a decoding error, and decodingErrorPath returns that error's key path. Each
 * isEmpty must decide what counts as content. fullSummaryText is the shared fixture: every
 * malformed case parses a fresh copy and damages one place in it.
 */
#include "LorvaneCore/Transcript/ReadableVersion.h"
#include "LorvaneCore/Transcript/StructuredSummary.h"
#include "LorvaneCore/Transcript/TranscriptSummary.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "TranscriptTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using nlohmann::json;
using namespace lorvane::testing;

namespace {

// Every block kind and every optional nested field present.
const char* fullSummaryText = R"({
  "templateID": "digest", "templateTitle": "Дайджест", "model": "m", "promptVersion": 3,
  "createdAt": "2025-03-01T09:30:00Z", "overview": "Обзор",
  "sections": [
    {"title": "Решения", "items": [{"text": "A", "assignee": "Оля", "due": "пятница", "startSeconds": 12.5},
                                   {"text": "B"}], "body": []},
    {"title": "Тема", "icon": "🔥", "startSeconds": 61, "items": [], "body": [
       {"kind": "paragraph", "text": "Текст"},
       {"kind": "callout", "callout": {"kind": "caution", "icon": "⚠️", "title": "Осторожно", "paragraphs": ["p1", "p2"]}},
       {"kind": "callout", "callout": {"kind": "accent", "title": "Находка", "paragraphs": []}},
       {"kind": "quote", "index": 7}]}],
  "quotes": [{"text": "q", "wordRange": {"first": 2, "last": 4}, "startSeconds": 1.25, "speaker": "Оля", "polished": ""},
             {"text": "r", "wordRange": {"first": 5, "last": 5}, "startSeconds": 3}],
  "title": "Заголовок", "subtitle": "Подзаголовок", "tags": ["a", "b"],
  "checklist": [{"title": "Дальше", "items": [{"text": "сделать", "rationale": "потому что"}, {"text": "ещё"}]}],
  "kind": "созвон"
})";

}  // namespace

// All four keys are required, so JSON without openQuestions fails at that key. isEmpty is true
// only for an empty overview and three empty lists; a single blank or one empty entry already
// counts as content.
TEST(TranscriptSummary, RoundTripsAndEmptinessCountsBlanksAsContent) {
    const TranscriptSummary summary{"Обзор", {"k"}, {"a1", "a2"}, {}};
    const auto back = TranscriptSummary::fromJSON(summary.toJSON());
    EXPECT_EQ(back.overview, "Обзор");
    EXPECT_EQ(back.keyPoints, summary.keyPoints);
    EXPECT_EQ(back.actionItems, summary.actionItems);
    EXPECT_TRUE(back.openQuestions.empty());

    EXPECT_TRUE((TranscriptSummary{"", {}, {}, {}}).isEmpty());
    EXPECT_FALSE((TranscriptSummary{"", {}, {"x"}, {}}).isEmpty());
    EXPECT_FALSE((TranscriptSummary{" ", {}, {}, {}}).isEmpty());
    EXPECT_FALSE((TranscriptSummary{"", {""}, {}, {}}).isEmpty());

    EXPECT_EQ(decodingErrorPath([] {
                  TranscriptSummary::fromJSON(json::parse(R"({"overview": "", "keyPoints": [], "actionItems": []})"));
              }),
              "openQuestions");
}

// createdAt is written as an ISO 8601 UTC string. Every key is required, and a null model fails
// like a missing one. A path prefix such as "readable" is joined to the key with a dot.
TEST(ReadableVersion, RoundTripsEqualAndRequiresEveryKey) {
    const ReadableVersion version{"Текст", "model-x", 2, platform::dateFromUnixSeconds(1740821400), 3};
    EXPECT_EQ(ReadableVersion::fromJSON(json::parse(platform::json::encodePretty(version.toJSON()))), version);
    EXPECT_EQ(version.toJSON()["createdAt"], "2025-03-01T09:30:00Z");

    auto withoutRejected = version.toJSON();
    withoutRejected.erase("chunksRejected");
    EXPECT_EQ(decodingErrorPath([&] { ReadableVersion::fromJSON(withoutRejected, "readable"); }),
              "readable.chunksRejected");
    auto nullModel = version.toJSON();
    nullModel["model"] = nullptr;
    EXPECT_EQ(decodingErrorPath([&] { ReadableVersion::fromJSON(nullModel); }), "model");
}

// Absent nested optionals read as empty optionals. A quote block keeps its index even where no
// such quote exists. display() returns polished whenever it is present and falls back to text.
TEST(StructuredSummary, ReadsEveryBlockKindAndWritesItBackUnchanged) {
    const auto original = json::parse(fullSummaryText);
    const auto summary = StructuredSummary::fromJSON(original);

    ASSERT_EQ(summary.sections.size(), 2u);
    const auto& item = summary.sections[0].items[0];
    EXPECT_EQ(item.assignee, "Оля");
    EXPECT_EQ(item.due, "пятница");
    EXPECT_EQ(item.startSeconds, 12.5);
    EXPECT_FALSE(summary.sections[0].items[1].assignee);
    const auto& body = summary.sections[1].body;
    ASSERT_EQ(body.size(), 4u);
    EXPECT_EQ(body[0].kind(), StructuredSummary::Block::Kind::paragraph);
    EXPECT_EQ(body[0].paragraph(), "Текст");
    EXPECT_EQ(body[1].callout().kind, StructuredSummary::Callout::Kind::caution);
    EXPECT_EQ(body[1].callout().paragraphs, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_FALSE(body[2].callout().icon);
    EXPECT_EQ(body[3].quoteIndex(), 7);  // outside `quotes`: kept as it is
    EXPECT_EQ(summary.quotes[0].wordRange, WordRange(2, 4));
    EXPECT_EQ(summary.quotes[0].display(), "");  // polished wins even when empty
    EXPECT_EQ(summary.quotes[1].display(), "r");
    EXPECT_FALSE(summary.checklist[0].items[1].rationale);

    // Same keys, same values: optional fields absent stay absent, nothing becomes null.
    EXPECT_EQ(summary.toJSON(), original);
}

// Top-level title, subtitle, kind, tags and checklist may be missing or null and read as empty. On
// writing, all of them appear, giving 13 keys. A section holding only a title is written with
// empty items and body.
TEST(StructuredSummary, MissingOptionalTopLevelKeysReadEmptyAndAreWrittenBack) {
    const auto summary = StructuredSummary::fromJSON(json::parse(R"({
      "templateID": "plain", "templateTitle": "Кратко", "model": "m", "promptVersion": 1,
      "createdAt": "2025-03-01T09:30:00Z", "overview": "", "sections": [{"title": "Только заголовок"}],
      "quotes": [], "subtitle": null, "tags": null})"));
    EXPECT_EQ(summary.title, "");
    EXPECT_EQ(summary.subtitle, "");
    EXPECT_EQ(summary.kind, "");
    EXPECT_TRUE(summary.tags.empty());
    EXPECT_TRUE(summary.checklist.empty());

    const auto written = summary.toJSON();
    EXPECT_EQ(written.size(), 13u);
    EXPECT_EQ(written["sections"][0], json::parse(R"({"title": "Только заголовок", "items": [], "body": []})"));
}

// Callout kinds must match exactly, so "warning" and "Accent" both fail. A block of unknown kind
// is read as a paragraph and therefore needs text. Paths use dots for keys and brackets for array
// indices.
TEST(StructuredSummary, MalformedPartsFailWithTheirKeyPath) {
    const struct {
        const char* name;
        std::function<void(json&)> damage;
        const char* path;
    } cases[] = {
        {"callout kind warning", [](json& j) { j["sections"][1]["body"][1]["callout"]["kind"] = "warning"; },
         "structuredSummary.sections[1].body[1].callout.kind"},
        {"callout kind in capitals", [](json& j) { j["sections"][1]["body"][1]["callout"]["kind"] = "Accent"; },
         "structuredSummary.sections[1].body[1].callout.kind"},
        {"unknown block without text",
         [](json& j) {
             j["sections"][1]["body"][0] = {{"kind", "image"}};
         },
         "structuredSummary.sections[1].body[0].text"},
        {"quote block without index", [](json& j) { j["sections"][1]["body"][3].erase("index"); },
         "structuredSummary.sections[1].body[3].index"},
        {"block without kind", [](json& j) { j["sections"][1]["body"][0].erase("kind"); },
         "structuredSummary.sections[1].body[0].kind"},
        {"checklist group without items", [](json& j) { j["checklist"][0].erase("items"); },
         "structuredSummary.checklist[0].items"},
        {"quote without wordRange", [](json& j) { j["quotes"][1].erase("wordRange"); },
         "structuredSummary.quotes[1].wordRange"},
        {"section title null", [](json& j) { j["sections"][0]["title"] = nullptr; },
         "structuredSummary.sections[0].title"},
        {"missing quotes", [](json& j) { j.erase("quotes"); }, "structuredSummary.quotes"},
        {"tags of numbers", [](json& j) { j["tags"] = {1}; }, "structuredSummary.tags[0]"},
    };
    // Parsing a fresh copy for each case keeps one case's damage from reaching the next.
    for (const auto& c : cases) {
        auto damaged = json::parse(fullSummaryText);
        c.damage(damaged);
        EXPECT_EQ(decodingErrorPath([&] { StructuredSummary::fromJSON(damaged, "structuredSummary"); }), c.path)
            << c.name;
    }

    // With its text present, an "image" block reads as a paragraph and is written back with kind
    // "paragraph".
    auto unknownKind = json::parse(fullSummaryText);
    unknownKind["sections"][1]["body"][0]["kind"] = "image";
    const auto read = StructuredSummary::fromJSON(unknownKind);
    EXPECT_EQ(read.sections[1].body[0].paragraph(), "Текст");
    EXPECT_EQ(read.toJSON()["sections"][1]["body"][0]["kind"], "paragraph");
}

// Subtitle, tags, kind and section titles, icons and start times do not count as content. Any
// item, body block or checklist group does, and so does a title, even a single blank. displayTitle
// gives nothing for an empty title and returns a non-empty title as it is.
TEST(StructuredSummary, EmptinessIgnoresSubtitleTagsKindAndSectionTitles) {
    StructuredSummary summary;
    summary.subtitle = "о чём";
    summary.tags = {"тег"};
    summary.kind = "созвон";
    summary.sections = {StructuredSummary::Section{"Раз", {}, "🔥", {}, 3.0},
                        StructuredSummary::Section{"Два", {}, std::nullopt, {}, std::nullopt}};
    EXPECT_TRUE(summary.isEmpty());
    EXPECT_FALSE(summary.displayTitle());

    auto withItem = summary;
    withItem.sections[1].items.push_back({"пункт", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_FALSE(withItem.isEmpty());
    auto withBlock = summary;
    withBlock.sections[0].body.push_back(StructuredSummary::Block::makeQuote(0));
    EXPECT_FALSE(withBlock.isEmpty());
    auto withBlankTitle = summary;
    withBlankTitle.title = " ";
    EXPECT_FALSE(withBlankTitle.isEmpty());
    EXPECT_EQ(withBlankTitle.displayTitle(), " ");
    auto withChecklist = summary;
    withChecklist.checklist.push_back({"Дальше", {}});
    EXPECT_FALSE(withChecklist.isEmpty());
}
