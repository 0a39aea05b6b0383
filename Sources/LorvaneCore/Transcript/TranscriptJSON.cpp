// The transcript's JSON form: the current layout (schema 1) for writing and
// reading, and the older schema-less layout, migrated into layers on reading.
#include "LorvaneCore/Transcript/Transcript.h"
#include "LorvaneCore/Transcript/TranscriptAssembly.h"
#include "Platform/JSON/JsonReader.h"
#include "Platform/JSON/JsonStyle.h"
#include "Platform/JSON/JsonWriting.h"

namespace lorvane {

namespace {

// The model name given to every polished span migrated from the older layout, since LegacySegment
// reads no model from a segment.
constexpr const char* legacyPolishedModel = "неизвестно";

// A word of the older layout: a TranscriptWord with its speaker.
struct LegacyWord {
    TranscriptWord word;
    std::optional<std::string> speakerId;

    // The word fields and the speaker id are read from the same JSON object, so a legacy word is a
    // plain word with one extra optional key.
    static LegacyWord fromJSON(const nlohmann::json& json, const std::string& path) {
        const platform::JsonReader reader(json, path);
        return {TranscriptWord::fromJSON(json, path), reader.optionalString("speakerId")};
    }
};

// A paragraph of the older layout. Only the number of its words is used.
struct LegacySegment {
    std::optional<std::string> speakerId;
    size_t wordCount = 0;
    std::optional<std::string> polishedText;

    static LegacySegment fromJSON(const nlohmann::json& json, const std::string& path) {
        const platform::JsonReader reader(json, path);
        LegacySegment segment;
        segment.speakerId = reader.optionalString("speakerId");
        // Only the count is kept. The word contents come from the top-level "words" array, and
        // segments are matched to it purely by position.
        segment.wordCount = reader.decodedArray<LegacyWord>("words").size();
        segment.polishedText = reader.optionalString("polishedText");
        return segment;
    }
};

// The layers rebuilt from the older layout. There is no glossary among them, so a migrated
// transcript always has an empty glossary.
struct MigratedLayers {
    std::vector<TranscriptWord> words;
    std::vector<SpeakerSpan> speakers;
    std::vector<ParagraphSpan> paragraphs;
    std::vector<PolishedSpan> polished;
};

// Builds the four layers from the older layout. It splits each legacy word into its word and its
// speaker id, then lays the segments end to end over the words, with each non-empty segment
// claiming the next wordCount indices. Example: segments of 3, 0 and 2 words over 5 words give
// paragraphs 0–2 and 3–4. A further segment of 1 word would need index 5, so it ends the walk.
MigratedLayers migrateLegacyLayout(const platform::JsonReader& reader, platform::Date createdAt) {
    MigratedLayers layers;
    const auto legacyWords = reader.decodedArray<LegacyWord>("words");
    std::vector<std::optional<std::string>> speakerIds;
    layers.words.reserve(legacyWords.size());
    speakerIds.reserve(legacyWords.size());
    for (const auto& legacy : legacyWords) {
        layers.words.push_back(legacy.word);
        speakerIds.push_back(legacy.speakerId);
    }
    // speakerIds holds one entry per word in word order, with nullopt for words that have no
    // speaker, and is folded into speaker spans here.
    layers.speakers = Transcript::speakerSpans(speakerIds);

    // A missing "segments" key reads as no segments and leaves the paragraph list empty.
    const auto segments = reader.optionalDecodedArray<LegacySegment>("segments").value_or(std::vector<LegacySegment>{});
    const size_t wordCount = layers.words.size();
    size_t cursor = 0;
    for (const auto& segment : segments) {
        // A zero-word segment would give last = cursor - 1, which wraps around in size_t at cursor
        // 0. Skipping it also leaves the cursor where it was.
        if (segment.wordCount == 0) continue;
        // Inclusive end index: with cursor 3 and a 2-word segment, last is 4.
        const size_t last = cursor + segment.wordCount - 1;
        // Paragraphs already pushed stand. Every later segment is dropped, even one that would
        // fit.
        if (last >= wordCount) break;  // a segment that overruns the words ends the walk
        const WordRange range(static_cast<int64_t>(cursor), static_cast<int64_t>(last));
        layers.paragraphs.push_back(ParagraphSpan{range});
        // Polished text is tied to exactly the paragraph's range and stamped with the transcript's
        // createdAt.
        if (segment.polishedText)
            layers.polished.push_back(PolishedSpan{range, *segment.polishedText, legacyPolishedModel, 0, createdAt});
        cursor += segment.wordCount;
    }
    return layers;
}

}  // namespace

// Always writes currentSchemaVersion, so a transcript read from the older layout is saved in the
// layered form. The finished object is checked with requireFiniteNumbers before it is returned.
nlohmann::json Transcript::toJSON() const {
    nlohmann::json json{{"schemaVersion", currentSchemaVersion},
                        {"sourceFileName", sourceFileName_},
                        {"durationSeconds", durationSeconds_},
                        {"language", rawValue(language_)},
                        {"createdAt", platform::json::dateString(createdAt_)},
                        {"processingSeconds", processingSeconds_},
                        {"recognitionSeconds", recognitionSeconds_},
                        {"words", platform::encodeEach(words_)},
                        {"speakers", platform::encodeEach(speakers_)},
                        {"paragraphs", platform::encodeEach(paragraphs_)},
                        {"polished", platform::encodeEach(polished_)},
                        {"glossary", platform::encodeEach(glossary_)},
                        {"speakerNames", nlohmann::json(speakerNames_)}};
    // The three summaries are written only when set. fromJSON reads them back through
    // optionalDecoded, so a missing key reads as absent.
    if (summary_) json["summary"] = summary_->toJSON();
    if (structuredSummary_) json["structuredSummary"] = structuredSummary_->toJSON();
    if (readable_) json["readable"] = readable_->toJSON();
    platform::json::requireFiniteNumbers(json);
    return json;
}

// Reads the header fields first, then picks the layer source by schemaVersion. Version 1 or later
// reads the stored layers; anything lower, including a missing key (read as 0), migrates the
// legacy words and segments.
Transcript Transcript::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    const int64_t schemaVersion = reader.optionalInteger("schemaVersion").value_or(0);
    auto sourceFileName = reader.string("sourceFileName");
    const double durationSeconds = reader.number("durationSeconds");
    const auto language = transcriptionLanguageFromRawValue(reader.string("language"));
    // This check guards the *language dereference made when the transcript is constructed below.
    if (!language) reader.fail("language", "unknown transcription language");
    const platform::Date createdAt = reader.date("createdAt");
    const double processingSeconds = reader.number("processingSeconds");
    const double recognitionSeconds = reader.number("recognitionSeconds");
    // A missing "speakerNames" gives an empty map.
    auto speakerNames = reader.optionalStringMap("speakerNames").value_or(SpeakerNames{});
    auto summary = reader.optionalDecoded<TranscriptSummary>("summary");
    auto structuredSummary = reader.optionalDecoded<StructuredSummary>("structuredSummary");
    auto readable = reader.optionalDecoded<ReadableVersion>("readable");

    std::vector<TranscriptWord> words;
    std::vector<SpeakerSpan> speakers;
    std::vector<ParagraphSpan> paragraphs;
    std::vector<PolishedSpan> polished;
    std::vector<GlossarySpan> glossary;
    if (schemaVersion >= 1) {
        words = reader.decodedArray<TranscriptWord>("words");
        // In schema 1 only "words" is required; every other layer may be absent and reads as
        // empty.
        speakers = reader.optionalDecodedArray<SpeakerSpan>("speakers").value_or(std::vector<SpeakerSpan>{});
        paragraphs = reader.optionalDecodedArray<ParagraphSpan>("paragraphs").value_or(std::vector<ParagraphSpan>{});
        polished = reader.optionalDecodedArray<PolishedSpan>("polished").value_or(std::vector<PolishedSpan>{});
        glossary = reader.optionalDecodedArray<GlossarySpan>("glossary").value_or(std::vector<GlossarySpan>{});
    } else {
        auto layers = migrateLegacyLayout(reader, createdAt);
        words = std::move(layers.words);
        speakers = std::move(layers.speakers);
        paragraphs = std::move(layers.paragraphs);
        polished = std::move(layers.polished);
    }

    // An empty paragraph list is rebuilt by the constructor.
    Transcript transcript(std::move(sourceFileName), durationSeconds, *language, createdAt, processingSeconds,
                          recognitionSeconds, std::move(words), std::move(speakers), std::move(paragraphs),
                          std::move(polished), std::move(glossary), std::move(speakerNames), std::move(summary),
                          std::move(structuredSummary), std::move(readable));
    // The version that was read is kept, not currentSchemaVersion, so the result records which
    // layout it came from.
    transcript.schemaVersion_ = schemaVersion;
    return transcript;
}

}  // namespace lorvane
