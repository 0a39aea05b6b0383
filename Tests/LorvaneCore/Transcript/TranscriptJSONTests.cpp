/*
 * Checks how Transcript converts to and from JSON. A transcript with every layer survives
 * encodePretty followed by fromJSON. Writing emits only the schema-1 layout, and non-finite
 * numbers raise EncodingError. Stored, empty or absent paragraph lists are read back or rebuilt,
 * and the older word-level layout with segments is migrated. Bad input raises a DecodingError
 * whose key path names the failing field. The anonymous-namespace helpers build the documents:
 * words and fullTranscript for the current layout, legacyDocument and legacyWords for the older
 * one.
 */
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "Platform/JSON/DecodingError.h"
#include "Platform/JSON/JsonStyle.h"
#include "TranscriptTestSupport.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace lorvane;
using nlohmann::json;
using namespace lorvane::testing;

namespace {

// Word i is "w<i>" from i to i + 0.5 s with confidence 0.8, so consecutive words are 0.5 s apart;
// for count 3 they run 0–0.5, 1–1.5 and 2–2.5 s.
std::vector<TranscriptWord> words(int count) {
    std::vector<TranscriptWord> result;
    for (int i = 0; i < count; ++i) result.push_back({"w" + std::to_string(i), i * 1.0, i * 1.0 + 0.5, 0.8f});
    return result;
}

// Fills every optional layer so that the round trip and the damage table below reach all keys.
// Speakers S1 over words 0–2 and S2 over 3–4 give the paragraph split checked at 181. A 60 s
// duration over 4 s of recognition gives the realtime factor 15.
Transcript fullTranscript() {
    Transcript transcript("встреча.m4a", 60, TranscriptionLanguage::russian, march1, 7.5, 4, words(5),
                          {SpeakerSpan{{0, 2}, "S1"}, SpeakerSpan{{3, 4}, "S2"}}, {}, {}, {}, {{"S1", "Оля"}});
    transcript.setPolished({PolishedSpan{{0, 2}, "Полировано.", "m", 2, march1}});
    transcript.setGlossary({GlossarySpan{{1, 1}, "Kubernetes", "rule-1", 0.875}});
    transcript.setSummary(TranscriptSummary{"Обзор", {"k"}, {}, {}});
    transcript.setReadable(ReadableVersion{"Читаемо", "m", 1, march1, 0});
    StructuredSummary structured;
    structured.templateID = "digest";
    structured.createdAt = march1;
    transcript.setStructuredSummary(structured);
    return transcript;
}

// Builds the older layout, which has no schemaVersion. Segment k holds segmentSizes[k] placeholder
// words with zero times, speakerId "ignored" and polishedText "P<size>". The migration takes word
// counts from the segments but times from the top-level words (see 223).
json legacyDocument(const std::vector<int>& segmentSizes, json wordsJson) {
    json document{{"sourceFileName", "old.mp3"},
                  {"durationSeconds", 5},
                  {"language", "ru"},
                  {"createdAt", "2025-03-01T09:30:00Z"},
                  {"processingSeconds", 1.0},
                  {"recognitionSeconds", 0.5},
                  {"words", wordsJson}};
    json segments = json::array();
    for (int size : segmentSizes) {
        json segmentWords = json::array();
        for (int i = 0; i < size; ++i)
            segmentWords.push_back({{"text", "x"}, {"startSeconds", 0}, {"endSeconds", 0}, {"confidence", 1}});
        segments.push_back(
            {{"words", segmentWords}, {"speakerId", "ignored"}, {"polishedText", "P" + std::to_string(size)}});
    }
    // With no sizes the key is left out entirely, so the migration can be tested without segments.
    if (!segmentSizes.empty()) document["segments"] = segments;
    return document;
}

// One word per entry, from i to i + 0.5 s with confidence 0.9; speakerId is written only for
// engaged entries, so nullopt marks a word without a speaker.
json legacyWords(const std::vector<std::optional<std::string>>& speakers) {
    json result = json::array();
    for (size_t i = 0; i < speakers.size(); ++i) {
        json word{{"text", "w" + std::to_string(i)},
                  {"startSeconds", i * 1.0},
                  {"endSeconds", i * 1.0 + 0.5},
                  {"confidence", 0.9}};
        if (speakers[i]) word["speakerId"] = *speakers[i];
        result.push_back(word);
    }
    return result;
}

}  // namespace

TEST(TranscriptJSON, RoundTripsEveryLayerThroughTheFileStyle) {
    const auto original = fullTranscript();
    const std::string text = platform::json::encodePretty(original.toJSON());
    EXPECT_NE(text.find("\"confidence\": 0.8,"), std::string::npos) << "float written in its shortest form";

    // Parsing the encoded text, rather than reusing toJSON's value, makes the round trip go
    // through the written string.
    const auto back = Transcript::fromJSON(json::parse(text));
    EXPECT_EQ(back.schemaVersion(), 1);
    EXPECT_EQ(back.sourceFileName(), "встреча.m4a");
    EXPECT_EQ(back.durationSeconds(), 60);
    EXPECT_EQ(back.language(), TranscriptionLanguage::russian);
    EXPECT_EQ(back.createdAt(), march1);
    EXPECT_EQ(back.processingSeconds(), 7.5);
    EXPECT_EQ(back.recognitionSeconds(), 4);
    EXPECT_EQ(back.words(), original.words());
    EXPECT_EQ(back.speakers(), original.speakers());
    EXPECT_EQ(back.paragraphs(), original.paragraphs());
    EXPECT_EQ(back.polished(), original.polished());
    EXPECT_EQ(back.glossary(), original.glossary());
    EXPECT_EQ(back.speakerNames(), original.speakerNames());
    ASSERT_TRUE(back.summary() && back.structuredSummary() && back.readable());
    EXPECT_EQ(back.summary()->overview, "Обзор");
    EXPECT_EQ(back.structuredSummary()->templateID, "digest");
    EXPECT_EQ(back.readable(), original.readable());
    // 60 s duration divided by 4 s recognition.
    EXPECT_EQ(back.realtimeFactor(), 15);
}

TEST(TranscriptJSON, WritesTheCurrentLayoutOnly) {
    // An empty transcript: the list layers are still written as an empty array or object, while
    // the optional layers are left out.
    Transcript transcript("a.wav", 3, TranscriptionLanguage::automatic, march1, 0, 0, {});
    const auto written = transcript.toJSON();
    EXPECT_EQ(written["schemaVersion"], 1);
    EXPECT_EQ(written["language"], "auto");
    for (const char* key : {"words", "speakers", "paragraphs", "polished", "glossary"})
        EXPECT_EQ(written[key], json::array()) << key;
    EXPECT_EQ(written["speakerNames"], json::object());
    for (const char* key : {"summary", "structuredSummary", "readable", "segments"})
        EXPECT_FALSE(written.contains(key)) << key;
    // With zero recognition seconds there is no factor at all.
    EXPECT_FALSE(transcript.realtimeFactor()) << "recognition time 0";

    // A later schema reads as the current layout and is written back as 1.
    auto later = fullTranscript().toJSON();
    // A newer version is not refused: it is read as the current layout and its number kept in
    // schemaVersion(), yet toJSON writes 1 again.
    later["schemaVersion"] = 2;
    const auto read = Transcript::fromJSON(later);
    EXPECT_EQ(read.schemaVersion(), 2);
    EXPECT_EQ(read.polished().size(), 1u);
    EXPECT_EQ(read.toJSON()["schemaVersion"], 1);
}

TEST(TranscriptJSON, RefusesNonFiniteNumbersInsteadOfWritingNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Each case puts one non-finite value at a different depth (duration, a word end, a float
    // confidence, an item deep inside a structured-summary section), and toJSON must throw for
    // every one.
    Transcript badDuration("a.wav", nan, TranscriptionLanguage::english, march1, 1, 1, words(2));
    EXPECT_THROW(badDuration.toJSON(), platform::json::EncodingError);

    Transcript badWord("a.wav", 1, TranscriptionLanguage::english, march1, 1, 1, {TranscriptWord{"x", 0, infinity, 1}});
    EXPECT_THROW(badWord.toJSON(), platform::json::EncodingError);

    Transcript badConfidence("a.wav", 1, TranscriptionLanguage::english, march1, 1, 1,
                             {TranscriptWord{"x", 0, 1, std::numeric_limits<float>::quiet_NaN()}});
    EXPECT_THROW(badConfidence.toJSON(), platform::json::EncodingError);

    auto badSummary = fullTranscript();
    StructuredSummary structured;
    structured.sections = {
        StructuredSummary::Section{"t", {{"i", std::nullopt, std::nullopt, nan}}, std::nullopt, {}, std::nullopt}};
    badSummary.setStructuredSummary(structured);
    EXPECT_THROW(badSummary.toJSON(), platform::json::EncodingError);
}

TEST(TranscriptJSON, CurrentLayoutRebuildsEmptyParagraphsAndKeepsStoredOnes) {
    auto document = fullTranscript().toJSON();
    // Words 0..4 end/start 0.5 s apart; the speaker change at word 3 splits them.
    document["paragraphs"] = json::array();
    // An empty stored list makes fromJSON rebuild the paragraphs from words and speakers: the S1
    // to S2 change at word 3 gives (0, 2) and (3, 4).
    EXPECT_EQ(rangesOf(Transcript::fromJSON(document).paragraphs()), (std::vector<WordRange>{{0, 2}, {3, 4}}));

    // A non-empty stored list is kept as given, even though it covers only words 1 and 4.
    document["paragraphs"] = json::array({ParagraphSpan{{1, 1}}.toJSON(), ParagraphSpan{{4, 4}}.toJSON()});
    EXPECT_EQ(rangesOf(Transcript::fromJSON(document).paragraphs()), (std::vector<WordRange>{{1, 1}, {4, 4}}));

    // Absent layers read as empty; a stored reversed range reads ordered.
    for (const char* key : {"speakers", "paragraphs", "polished", "glossary", "speakerNames"}) document.erase(key);
    document["glossary"] =
        json::array({{{"wordRange", {{"first", 3}, {"last", 1}}}, {"text", "t"}, {"ruleId", "r"}, {"similarity", 1}}});
    const auto read = Transcript::fromJSON(document);
    EXPECT_TRUE(read.speakers().empty());
    EXPECT_TRUE(read.speakerNames().empty());
    // With no speakers left, the rebuilt paragraphs are one (0, 4), since no gap or speaker change
    // splits the words.
    EXPECT_EQ(rangesOf(read.paragraphs()), (std::vector<WordRange>{{0, 4}}));
    // The stored first 3, last 1 reads as WordRange(1, 3) because WordRange orders its bounds.
    EXPECT_EQ(read.glossary()[0].wordRange, WordRange(1, 3));
}

TEST(TranscriptJSON, MigratesTheOlderLayout) {
    // Collects log messages, so 214 can check that migrating and writing log nothing.
    LogCapture capture;
    const auto document = legacyDocument({}, legacyWords({"A", "A", std::nullopt, "A", "B"}));
    const auto transcript = Transcript::fromJSON(document);
    // A document without schemaVersion reads as version 0.
    EXPECT_EQ(transcript.schemaVersion(), 0);
    ASSERT_EQ(transcript.words().size(), 5u);
    EXPECT_EQ(transcript.words()[1], (TranscriptWord{"w1", 1.0, 1.5, 0.9f}));
    // Per-word ids are grouped into runs: A A _ A B gives A (0, 1), A (3, 3), B (4, 4); the
    // unassigned word 2 ends the first run.
    EXPECT_EQ(transcript.speakers(), (std::vector<SpeakerSpan>{{{0, 1}, "A"}, {{3, 3}, "A"}, {{4, 4}, "B"}}));
    // Built by the paragraph builder from the migrated speakers.
    EXPECT_EQ(rangesOf(transcript.paragraphs()), (std::vector<WordRange>{{0, 1}, {2, 2}, {3, 3}, {4, 4}}));
    EXPECT_TRUE(transcript.polished().empty());
    EXPECT_TRUE(transcript.glossary().empty());

    const auto written = transcript.toJSON();
    EXPECT_EQ(written["schemaVersion"], 1);
    EXPECT_FALSE(written.contains("segments"));
    // Speaker ids now live only in the speakers layer, so the written words carry none.
    EXPECT_FALSE(written["words"][0].contains("speakerId"));
    EXPECT_TRUE(capture.messages().empty()) << "reading and writing log nothing";

    const auto noSpeakers = Transcript::fromJSON(legacyDocument({}, legacyWords({std::nullopt, std::nullopt})));
    EXPECT_TRUE(noSpeakers.speakers().empty());
}

TEST(TranscriptJSON, MigratesLegacySegmentsIntoParagraphsAndPolishedSpans) {
    const auto fiveWords = legacyWords({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});

    // Sizes 3, 0, 2 walk the five words in order: the first segment takes 0–2, the empty one takes
    // nothing and the last takes 3–4.
    const auto walked = Transcript::fromJSON(legacyDocument({3, 0, 2}, fiveWords));
    EXPECT_EQ(rangesOf(walked.paragraphs()), (std::vector<WordRange>{{0, 2}, {3, 4}}));
    ASSERT_EQ(walked.polished().size(), 2u) << "the empty segment's polished text is ignored";
    // A migrated polished span gets a fixed placeholder model, version 0 and the document's
    // createdAt.
    EXPECT_EQ(walked.polished()[0], (PolishedSpan{{0, 2}, "P3", "неизвестно", 0, march1}));
    EXPECT_EQ(walked.polished()[1].wordRange, WordRange(3, 4));

    // Sizes 3, 4, 1: the second segment would need words 3–6 but only five exist, so the migration
    // keeps (0, 2) alone and reads no further segments.
    const auto stopped = Transcript::fromJSON(legacyDocument({3, 4, 1}, fiveWords));
    EXPECT_EQ(rangesOf(stopped.paragraphs()), (std::vector<WordRange>{{0, 2}}));
    EXPECT_EQ(stopped.polished().size(), 1u);

    // An empty polished text counts as present; legacy layer keys are not read.
    auto document = legacyDocument({5}, fiveWords);
    document["segments"][0]["polishedText"] = "";
    document["schemaVersion"] = 0;
    document["glossary"] = json::array({GlossarySpan{{0, 0}, "t", "r", 1}.toJSON()});
    document["paragraphs"] = "not even a list";
    const auto migrated = Transcript::fromJSON(document);
    ASSERT_EQ(migrated.polished().size(), 1u);
    EXPECT_EQ(migrated.polished()[0].text, "");
    EXPECT_TRUE(migrated.glossary().empty());
}

TEST(TranscriptJSON, BadInputFailsWithTheKeyPath) {
    // Each case damages a fresh full document. The expected path joins object keys with dots and
    // array indices in brackets. 1e39 is a valid JSON number but exceeds the largest float, so the
    // confidence still fails.
    const struct {
        const char* name;
        std::function<void(json&)> damage;
        const char* path;
    } cases[] = {
        {"missing sourceFileName", [](json& j) { j.erase("sourceFileName"); }, "sourceFileName"},
        {"null durationSeconds", [](json& j) { j["durationSeconds"] = nullptr; }, "durationSeconds"},
        {"unknown language", [](json& j) { j["language"] = "klingon"; }, "language"},
        {"createdAt not a date", [](json& j) { j["createdAt"] = "yesterday"; }, "createdAt"},
        {"word text a number", [](json& j) { j["words"][2]["text"] = 5; }, "words[2].text"},
        {"confidence beyond a float", [](json& j) { j["words"][1]["confidence"] = 1e39; }, "words[1].confidence"},
        {"missing words", [](json& j) { j.erase("words"); }, "words"},
        {"speaker name not a string", [](json& j) { j["speakerNames"]["S1"] = 1; }, "speakerNames.S1"},
        {"span without range", [](json& j) { j["speakers"][1].erase("wordRange"); }, "speakers[1].wordRange"},
        {"readable without chunksRejected", [](json& j) { j["readable"].erase("chunksRejected"); },
         "readable.chunksRejected"},
        {"bad callout kind",
         [](json& j) {
             // Sections 0 and 1 are valid, so the path must carry index 2 and then body index 0
             // down to the callout's kind.
             j["structuredSummary"]["sections"] = json::parse(
                 R"([{"title": "t"}, {"title": "t"}, {"title": "t", "body": [{"kind": "callout", "callout": {"kind": "warning", "title": "", "paragraphs": []}}]}])");
         },
         "structuredSummary.sections[2].body[0].callout.kind"},
        {"legacy segment without words",
         [](json& j) {
             // Without schemaVersion the reader takes the legacy layout, so the empty segment
             // object is reported at segments[0].words.
             j.erase("schemaVersion");
             j["segments"] = json::array({json::object()});
         },
         "segments[0].words"},
    };
    for (const auto& c : cases) {
        auto document = fullTranscript().toJSON();
        c.damage(document);
        EXPECT_EQ(decodingErrorPath([&] { Transcript::fromJSON(document); }), c.path) << c.name;
    }
}
