/*
 * Tests the model page's status area while the scripted host is stopped at its preparation gate,
 * so each test can set readiness values directly. The first test feeds one readiness value after
 * another, including out-of-range fractions and counts. For each value it checks which row is
 * visible, along with its text, colour and bar value. It also checks that the slot and the "Next"
 * button never move. The second test switches the interface language and checks that words change
 * while numbers and the model's name do not.
 */
#include "Lorvane/UI/Library/SymbolIcon.h"
#include "Lorvane/UI/Onboarding/ModelCard.h"
#include "Lorvane/UI/Onboarding/ModelStatusArea.h"
#include "Lorvane/UI/Onboarding/ModelStep.h"
#include "Lorvane/UI/Onboarding/OnboardingFixture.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPProgressBar.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QAbstractButton>
#include <climits>
#include <limits>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

// The model page on a host held in its preparation, so that nothing the host
// says overwrites the values a test hands the status area.
class ModelStatusTest : public OnboardingTest {
protected:
    void SetUp() override {
        // Closing the gate makes the engine's preparation block, so the host publishes nothing
        // after `loading` that could overwrite values the test sets.
        engine->prepareGate.close();
        page.resize(1000, 560);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        // Waits until the engine thread is actually blocked at the gate, not just started.
        ASSERT_TRUE(waitFor([&] { return engine->prepareGate.someoneWaits(); }));
        // Once the page shows `loading`, the host has published its last value before the gate, so
        // later `setReadiness` calls are the only source of change.
        ASSERT_TRUE(waitFor([&] { return page.readiness() == EngineReadiness::loading(); }));
    }
    ModelStatusArea& status() { return *page.status(); }

    // The page's advance callback records each step it asks to move to.
    ModelStep page{localizer, *host, [this](int64_t step) { advanced.push_back(step); }};
    std::vector<int64_t> advanced;
};

TEST_F(ModelStatusTest, EachReadinessShowsItsRowInTheSameSlot) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // The five rows that can share the slot; `line` is visible in every row except `failure`.
    enum Row { line, bar, spinner, check, failure };
    const struct {
        const char* label;
        EngineReadiness value;
        Row row;
        QString text;
        QColor colour;
        // `barValue` is only checked for the `bar` row and defaults to 0 for all other rows.
        double barValue = 0;
    } cases[] = {
        {"idle", EngineReadiness::idle(), line, "Загрузка начнётся сейчас", LP::C::inkFourth},
        {"eighth", EngineReadiness::downloading(0.125), bar, "Загружается — 13%", LP::C::inkThird, 0.125},
        {"whole", EngineReadiness::downloading(1.0), bar, "Загружается — 100%", LP::C::inkThird, 1},
        {"NaN", EngineReadiness::downloading(nan), bar, "Загружается — 0%", LP::C::inkThird, 0},
        {"-inf", EngineReadiness::downloading(-infinity), bar, "Загружается — 0%", LP::C::inkThird, 0},
        {"+inf", EngineReadiness::downloading(infinity), bar, "Загружается — 100%", LP::C::inkThird, 1},
        {"-0.5", EngineReadiness::downloading(-0.5), bar, "Загружается — 0%", LP::C::inkThird, 0},
        {"1.7", EngineReadiness::downloading(1.7), bar, "Загружается — 100%", LP::C::inkThird, 1},
        {"3 of 21", EngineReadiness::verifying(3, 21), bar, "Проверяю скачанное — 3 из 21", LP::C::inkThird, 3.0 / 21},
        {"0 of 0", EngineReadiness::verifying(0, 0), bar, "Проверяю скачанное — 0 из 0", LP::C::inkThird, 0},
        {"-2 of 4", EngineReadiness::verifying(-2, 4), bar, "Проверяю скачанное — -2 из 4", LP::C::inkThird, 0},
        {"huge", EngineReadiness::verifying(INT_MAX, 3), bar, "Проверяю скачанное — 2147483647 из 3", LP::C::inkThird,
         1},
        {"loading", EngineReadiness::loading(), spinner,
         "Готовлю модель под эту машину — первый раз это занимает полминуты", LP::C::inkThird},
        {"warmingUp", EngineReadiness::warmingUp(), spinner,
         "Готовлю модель под эту машину — первый раз это занимает полминуты", LP::C::inkThird},
        {"ready", EngineReadiness::ready(), check, "Модель на месте, можно расшифровывать", LP::C::inkThird},
        {"failed", EngineReadiness::failed("Не хватает места: <нужно> 1 ГБ & ещё"), failure,
         "Не хватает места: <нужно> 1 ГБ & ещё", LP::C::error},
        {"failed silently", EngineReadiness::failed(""), failure, "", LP::C::error},
    };
    // Positions are recorded once before the loop, so every case is compared against the same
    // layout.
    const int slotTop = status().y();
    const int buttonsTop = page.nextButton()->y();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        status().setReadiness(c.value);
        // Processes pending events so that visibility and layout changes take effect before they
        // are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(status().bar()->isVisible(), c.row == bar);
        EXPECT_EQ(status().spinner()->isVisible(), c.row == spinner);
        EXPECT_EQ(status().readyMark()->isVisible(), c.row == check);
        EXPECT_EQ(status().line()->isVisible(), c.row != failure);
        EXPECT_EQ(status().failure()->isVisible(), c.row == failure);
        EXPECT_EQ(status().retryButton()->isVisible(), c.row == failure);
        // Failures show their text in the dedicated failure label; every other row uses the shared
        // line.
        const LPText* shown = c.row == failure ? status().failure() : status().line();
        EXPECT_EQ(shown->text(), c.text);
        EXPECT_EQ(shown->textColour(), c.colour);
        if (c.row == bar) {
            // Fractions are clamped to 0–1: NaN, −∞ and −0.5 give 0, and +∞ and 1.7 give 1. Counts
            // become done / total clamped the same way: 3 of 21 gives 0.1429, 0 of 0 gives 0
            // instead of dividing by zero, −2 of 4 gives 0, and INT_MAX of 3 gives 1.
            EXPECT_DOUBLE_EQ(status().bar()->value(), c.barValue);
        }
        if (c.row == check) {
            EXPECT_EQ(status().readyMark()->colour(), LP::C::okInk);
        }
        if (c.row == failure) {
            EXPECT_EQ(status().retryButton()->text(), "Попробовать ещё раз");
        }
        // The slot stays 44 high whatever shows, and "Next" stays usable.
        EXPECT_EQ(status().y(), slotTop);
        // The slot is 44 pixels high and followed by a 24-pixel gap before the button, so the
        // button sits 68 pixels below the slot's top.
        EXPECT_EQ(page.nextButton()->y() - slotTop, 44 + 24);
        EXPECT_EQ(page.nextButton()->y(), buttonsTop);
        EXPECT_TRUE(page.nextButton()->isEnabled());
    }
}

TEST_F(ModelStatusTest, TheLanguageChangesTheWordsButNotTheNumbersOrTheModelsName) {
    // An estimate is named on the card alone; the listed size on the card and the line.
    const SpeechEngine::ModelSize estimate{725'000'000, false};
    const SpeechEngine::ModelSize listed{697'123'456, true};
    status().setReadiness(EngineReadiness::downloading(0.4));
    page.card()->setModelSize(estimate);
    EXPECT_EQ(status().line()->text(), "Загружается — 40%");
    // The estimate is rounded to whole megabytes and prefixed as approximate: 725,000,000 bytes
    // gives 725.
    EXPECT_TRUE(page.card()->note()->text().startsWith("Около 725 МБ. Распознавание идёт на процессоре"));
    page.card()->setModelSize(listed);
    // Passing the byte count adds the total to the line. 697,123,456 bytes becomes 697,1 МБ in
    // Russian and 697.1 MB in English, using 10^6 bytes per megabyte.
    status().setReadiness(EngineReadiness::downloading(0.4, listed.bytes));
    EXPECT_EQ(status().line()->text(), "Загружается — 40% из 697,1 МБ");
    EXPECT_EQ(page.card()->name()->text(), "Multilingual (Parakeet TDT v3)");
    EXPECT_TRUE(page.card()->note()->text().startsWith("697,1 МБ. Распознавание идёт на процессоре"));
    // The texts update on the language change alone, with no new readiness or size being set.
    localizer.setLanguage(InterfaceLanguage::english);
    EXPECT_EQ(status().line()->text(), "Downloading — 40% of 697.1 MB");
    EXPECT_EQ(page.title()->text(), "Recognition model");
    EXPECT_EQ(page.nextButton()->text(), "Next");
    EXPECT_EQ(page.card()->name()->text(), "Multilingual (Parakeet TDT v3)");
    EXPECT_EQ(page.card()->note()->text(),
              "697.1 MB. Recognition runs on this computer’s processor, and the sound never leaves your computer.");
    // Setting the estimate again after the language change returns the note to its approximate
    // wording.
    page.card()->setModelSize(estimate);
    EXPECT_EQ(page.card()->note()->text(),
              "About 725 MB. Recognition runs on this computer’s processor, and the sound never leaves your computer.");
}

}  // namespace
}  // namespace lorvane::testing
