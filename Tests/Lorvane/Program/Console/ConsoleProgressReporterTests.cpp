/*
 * Tests ConsoleProgressReporter writing to a StandardError over a captured stream, with a clock
 * the test moves by hand. Every line starts with a carriage return and is padded with spaces to
 * cover a longer previous line. A line with a fraction is dropped if it comes within a tenth of a
 * second of the last shown line, and finish() blanks a shown line once. line() is static, so
 * percentages are checked without a reporter.
 */
#include "CapturedStream.h"
#include "Lorvane/Program/Console/ConsoleProgressReporter.h"
#include "Platform/Log/StandardError.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using namespace std::chrono_literals;

// What the reporter wrote, with a clock the test moves by hand.
class CapturedReporter {
public:
    // reporter_ is declared last, so errors_, lines_ and now_ are already built when it takes the
    // line writer and the clock. The clock reads now_ through `this`, so advance() moves it.
    CapturedReporter() : reporter_(lines_, [this] { return std::chrono::steady_clock::time_point(now_); }) {}

    ConsoleProgressReporter& reporter() { return reporter_; }
    void advance(std::chrono::steady_clock::duration by) { now_ += by; }
    std::string written() { return errors_.text(); }

private:
    testing::CapturedStream errors_;
    platform::StandardError lines_{errors_.stream()};
    // The clock starts at one hour rather than zero and only moves through advance().
    std::chrono::steady_clock::duration now_ = 1h;
    ConsoleProgressReporter reporter_;
};

// Trace: 10% is shown at t, 20% at t+50ms is dropped, and the stage without a fraction at t+60ms
// is shown anyway. 50% at t+160ms is exactly 0.1 s after that shown line and is dropped. 60% at
// t+161ms is shown.
TEST(ConsoleProgressReporter, FractionsWithinATenthOfASecondAreDroppedButStagesWithoutOneShow) {
    CapturedReporter captured;
    captured.reporter().report({PipelineStage::transcribing, 0.1});
    captured.advance(50ms);
    captured.reporter().report({PipelineStage::transcribing, 0.2});
    captured.advance(10ms);
    captured.reporter().report({PipelineStage::assembling, std::nullopt});
    captured.advance(100ms);
    // The interval is counted from the last line shown, not from the last report.
    captured.reporter().report({PipelineStage::assembling, 0.5});  // exactly 0.1 s after the last line: still dropped
    captured.advance(1ms);
    captured.reporter().report({PipelineStage::assembling, 0.6});
    EXPECT_EQ(captured.written(),
              "\rРаспознаю речь   10%"
              "\rСобираю текст  …    "
              "\rСобираю текст   60%");
}

// The padding is 29 − 11 = 18 characters, counted in characters rather than bytes, since the
// Cyrillic letters and the ellipsis take several bytes each.
TEST(ConsoleProgressReporter, AShorterLineCoversTheLongerOneWithSpacesCountedInCharacters) {
    CapturedReporter captured;
    captured.reporter().report({PipelineStage::summarizing, std::nullopt});      // 29 characters, 55 bytes
    captured.reporter().report({PipelineStage::detectingSpeech, std::nullopt});  // 11 characters
    EXPECT_EQ(captured.written(),
              "\rСобираю краткое содержание  …"
              "\rИщу речь  …" +
                  std::string(18, ' '));
}

// A finish with nothing shown writes nothing. After a report, finish writes a return, 11 spaces
// and a return. The second finish writes nothing because the line is already blank.
TEST(ConsoleProgressReporter, FinishClearsOnlyALineThatIsShown) {
    CapturedReporter captured;
    captured.reporter().finish();
    EXPECT_EQ(captured.written(), "");
    captured.reporter().report({PipelineStage::detectingSpeech, std::nullopt});
    captured.reporter().finish();
    captured.reporter().finish();
    EXPECT_EQ(captured.written(), "\rИщу речь  …\r" + std::string(11, ' ') + "\r");
}

// The layout is the stage name, two spaces, the percentage right-aligned in three places, then
// '%'. For example, 0.42 gives " 42" and 1 gives "100".
TEST(ConsoleProgressReporter, PercentagesArePrintfsRounding) {
    struct Case {
        double fraction;
        std::string line;
    };
    const Case cases[] = {
        {0.42, "Распознаю речь   42%"},  {0, "Распознаю речь    0%"},
        {1, "Распознаю речь  100%"},     {0.005, "Распознаю речь    0%"},  // 0.5 exactly: printf rounds half to even
        {0.015, "Распознаю речь    2%"},                                   // 1.5: to even, upwards
        {0.999, "Распознаю речь  100%"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(ConsoleProgressReporter::line({PipelineStage::transcribing, test.fraction}), test.line)
            << test.fraction;
    }
    // A stage without a fraction ends in two spaces and an ellipsis instead of a number.
    EXPECT_EQ(ConsoleProgressReporter::line({PipelineStage::diarizing, std::nullopt}), "Разделяю говорящих  …");
}

}  // namespace
}  // namespace lorvane
