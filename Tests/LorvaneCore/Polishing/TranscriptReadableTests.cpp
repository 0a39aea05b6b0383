/*
 * Tests TranscriptReadable, which groups a transcript's paragraph texts into chunks of at most
 * 8000 Unicode characters, counting the "\n\n" joiners. Each chunk is sent at temperature 0.2 with
 * its own system prompt. The rewrite is kept only when the word tally stays within limits;
 * otherwise the chunk's original text is kept verbatim. The result joins the chunk texts with
 * blank lines and records the model, prompt version 1 and the number of rejected chunks. Further
 * tests cover the word limits, polished text taking a paragraph's place, the response cache, an
 * empty transcript, cancellation and a failing client.
 */
#include "LLM/LLMTestSupport.h"
#include "LLMTesting/ScriptedLLMClient.h"
#include "LorvaneCore/LLM/LLMError.h"
#include "LorvaneCore/LLM/LLMResponseCache.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Polishing/TranscriptReadable.h"
#include "LorvaneCore/Text/UnicodeText.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Transcript/TranscriptFixtures.h"

#include <gtest/gtest.h>

using namespace lorvane;
using lorvane::testing::ScriptedLLMClient;
using lorvane::testing::transcriptOfParagraphs;

namespace {

// Reduces split's output to the number of paragraphs in each chunk.
std::vector<size_t> chunkSizes(const std::vector<std::string>& paragraphs) {
    std::vector<size_t> sizes;
    for (const auto& chunk : TranscriptReadable::split(paragraphs)) sizes.push_back(chunk.size());
    return sizes;
}

// `count` distinct words "wN".
std::string wordText(size_t count, size_t from = 0) {
    std::string text;
    for (size_t i = from; i < from + count; ++i) text += (i > from ? " " : "") + ("w" + std::to_string(i));
    return text;
}

}  // namespace

TEST(TranscriptReadable, ChunksHoldUpTo8000Characters) {
    // 5000 + 2 + 2999 = 8001 is over the limit, so the 2999-character and 10-character paragraphs
    // start a second chunk.
    EXPECT_EQ(chunkSizes({std::string(5000, 'a'), std::string(2999, 'b'), std::string(10, 'c')}),
              (std::vector<size_t>{1, 2}));
    // The empty paragraph is dropped. 5000 + 2 + 2998 = 8000 still fits, so the limit is
    // inclusive.
    const auto joined = TranscriptReadable::split({std::string(5000, 'a'), "", std::string(2998, 'b')});
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(characterCount(joined[0][0] + "\n\n" + joined[0][1]), 8000u);
    // An oversized paragraph is not cut; it gets a chunk of its own.
    EXPECT_EQ(chunkSizes({"short", std::string(20000, 'a'), "short"}), (std::vector<size_t>{1, 1, 1}));
    std::string cyrillic;
    for (int i = 0; i < 4000; ++i) cyrillic += "ж";
    EXPECT_EQ(chunkSizes({cyrillic, cyrillic}), (std::vector<size_t>{1, 1})) << "characters, not bytes: 4002 + 4000";
    // If every paragraph is empty, there are no chunks at all.
    EXPECT_TRUE(TranscriptReadable::split({"", ""}).empty());
}

TEST(TranscriptReadable, EditsChunksAndKeepsThoseThatStrayedVerbatim) {
    // Three chunks of 100 words each (paragraphs of about 700 characters, 11 per chunk would overflow).
    std::vector<lorvane::testing::ParagraphText> paragraphs;
    for (size_t chunk = 0; chunk < 3; ++chunk)
        paragraphs.push_back({std::nullopt, wordText(100, chunk * 100) + std::string(7000, '.')});
    const Transcript transcript = transcriptOfParagraphs(paragraphs);
    ScriptedLLMClient client;
    // Keeps w0 to w49 and adds 25 new words, so 50 are lost and 25 added, which is accepted. The
    // surrounding blank lines are trimmed from the result.
    client.answer("\n\n" + wordText(50, 0) + " " + wordText(25, 1000) + "\n\n");  // 50 lost, 25 added: accepted
    // Keeps only w151 to w199, so 51 of the chunk's 100 words are lost and the original goes in,
    // dots and all.
    client.answer(wordText(49, 151));                                          // 51 lost: verbatim
    client.answer(wordText(100, 200) + " " + wordText(25, 2000));                 // 25 added: accepted
    LLMResponseCache cache;
    LogCapture log;
    std::vector<double> fractions;
    const ReadableVersion version = TranscriptReadable::make(
        transcript, client, "model-x", [&](double fraction) { fractions.push_back(fraction); }, {}, cache);

    const auto calls = client.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].system, TranscriptReadable::systemPrompt());
    EXPECT_EQ(calls[0].temperature, 0.2);
    // A one-paragraph chunk is sent as exactly that paragraph's text.
    EXPECT_EQ(calls[1].user, paragraphs[1].text);
    const std::string expected = wordText(50, 0) + " " + wordText(25, 1000) + "\n\n" + paragraphs[1].text + "\n\n" +
                                 wordText(100, 200) + " " + wordText(25, 2000);
    EXPECT_EQ(version.text, expected);
    EXPECT_EQ(version.model, "model-x");
    EXPECT_EQ(version.promptVersion, 1);
    EXPECT_EQ(version.chunksRejected, 1);
    EXPECT_EQ(fractions, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
    // One line per verbatim chunk, then a summary line with the chunk count and the number kept
    // verbatim.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Читаемая версия: кусок 2 из 3 оставлен дословным — из 100 слов потеряно 51, "
                                  "дописано 0",
                                  "Читаемая версия: 3 куска, дословными оставлено 1",
                              }));

    // The same text and model again: every answer comes from the cache.
    ScriptedLLMClient unused;
    // Same text and model name, so the cache answers every chunk and the new client is never
    // called.
    EXPECT_EQ(TranscriptReadable::make(transcript, unused, "model-x", {}, {}, cache).text, expected);
    EXPECT_TRUE(unused.calls().empty());
}

TEST(TranscriptReadable, LimitsOfTheWordCheck) {
    struct Case {
        std::string answer;
        bool survived;
    };
    const std::string hundred = wordText(100);
    // Around 100 words, the limits are 50 lost and 25 added: one step past either one fails.
    const Case cases[] = {
        {wordText(50, 50) + " " + wordText(25, 500), true},
        {wordText(49, 51) + " " + wordText(25, 500), false},
        {hundred + " " + wordText(26, 500), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptReadable::survived(TranscriptReadable::wordTally(hundred, c.answer)), c.survived);
    // An original without words lets any answer through.
    EXPECT_TRUE(TranscriptReadable::survived(TranscriptReadable::wordTally("— … —", "что угодно")));
}

TEST(TranscriptReadable, SendsPolishedTextAndFailsWithoutText) {
    Transcript transcript = transcriptOfParagraphs({{std::nullopt, "первый абзац"}, {"S1", "второй абзац"}});
    // Word range (2, 3) is the second paragraph, so its polished text replaces the raw one in the
    // request.
    transcript.applyPolishedLayer({PolishedSpan{WordRange(2, 3), "Второй абзац!", "m", 2, transcript.createdAt()}});
    ScriptedLLMClient client;
    client.answer("Первый абзац. Второй абзац!");
    LLMResponseCache cache;
    LogCapture log;
    TranscriptReadable::make(transcript, client, "m", {}, {}, cache);
    // Paragraphs without a polished span are sent raw, and all are joined by a blank line.
    EXPECT_EQ(client.calls()[0].user, "первый абзац\n\nВторой абзац!");
    // With nothing rejected, the summary line gives only the chunk count.
    EXPECT_EQ(log.messages().back(), "Читаемая версия: 1 кусок");

    ScriptedLLMClient none;
    auto error = lorvane::testing::llmErrorOf(
        [&] { TranscriptReadable::make(transcriptOfParagraphs({}), none, "m", {}, {}, cache); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason(), "в записи нет текста");
    EXPECT_TRUE(none.calls().empty());

    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before make, so it throws CancellationError instead of calling the
    // client.
    EXPECT_THROW(TranscriptReadable::make(transcript, none, "other", {}, stop.get_token(), cache),
                 platform::CancellationError);

    ScriptedLLMClient failing;
    failing.failWith(LLMError::emptyResponse());
    // A new model name keeps the earlier cached answer from being used, so the client's error
    // reaches the caller with its kind.
    error =
        lorvane::testing::llmErrorOf([&] { TranscriptReadable::make(transcript, failing, "third", {}, {}, cache); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LLMError::Kind::emptyResponse);
}
