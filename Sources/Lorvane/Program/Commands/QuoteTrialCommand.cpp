/*
 * Asks the summary builder's quote verification whether a typed phrase would survive as a quote.
 * It tries the phrase against each paragraph of each library record in turn and prints the first
 * place it is accepted, with its word range and start time.
 */
#include "Lorvane/Program/Commands/QuoteTrialCommand.h"

#include "Lorvane/Program/ConsoleStreams.h"
#include "Lorvane/Program/LibraryRecords.h"
#include "Lorvane/Program/RunBlocking.h"
#include "LorvaneCore/Library/TranscriptRecord.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "LorvaneCore/Summary/QuoteVerification.h"

namespace lorvane {

namespace {

int findQuote(const std::string& phrase) {
    const std::optional<std::vector<TranscriptRecord>> loaded = allRecordsOrReport("Ошибка: ");
    if (!loaded) return 1;
    const std::vector<TranscriptRecord>& records = *loaded;
    if (records.empty()) {
        writeLine(stdout, "В библиотеке нет записей — сначала распознайте что-нибудь.");
        return 1;
    }
    for (const TranscriptRecord& record : records) {
        // The phrase is offered separately as a quote for each paragraph index from 0 to
        // segments().size() − 1. The first record and paragraph in list order that accepts it is
        // reported, and later ones are not searched.
        const size_t paragraphs = record.transcript.segments().size();
        for (size_t paragraph = 0; paragraph < paragraphs; ++paragraph) {
            const std::vector<StructuredSummary::Quote> quotes = QuoteVerification::verifiedQuotes(
                {RawQuote{static_cast<int64_t>(paragraph), phrase}}, record.transcript);
            if (quotes.empty()) continue;
            const StructuredSummary::Quote& quote = quotes.front();
            writeLine(stdout, "✓ найдена в «" + record.transcript.sourceFileName() + "»: «" + quote.text + "»");
            writeLine(stdout, "  слова " + std::to_string(quote.wordRange.first()) + "…" +
                                  std::to_string(quote.wordRange.last()) + ", время " +
                                  formatTimecode(quote.startSeconds));
            return 0;
        }
    }
    // Finding the phrase nowhere is a valid answer, hence status 0.
    writeLine(stdout,
              "✗ ни в одной из " + std::to_string(records.size()) + " записей нет — такая цитата была бы отброшена");
    return 0;
}

}  // namespace

int runQuoteTrial(const Arguments& arguments) {
    const std::optional<std::string> phrase = valueAfter(arguments, "--try-quote");
    // valueAfter, not valueAfterUnlessSwitch: a phrase beginning with "--" is still taken.
    if (!phrase) {
        std::fputs("Нужна цитата: --try-quote \"фраза из записи\"\n", stderr);
        return 2;
    }
    return runBlocking<int>([&phrase] { return findQuote(*phrase); });
}

}  // namespace lorvane
