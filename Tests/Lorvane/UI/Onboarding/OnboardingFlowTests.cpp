/*
 * Tests the onboarding flow inside the root view. It checks which raw integers count as steps,
 * which page and lit dot a stored step opens, and how each "Next" click stores the following step
 * until the main window replaces the flow. It also checks that the welcome page relabels itself
 * when the language changes. The fixture builds the root view lazily from the step stored in
 * settings, so the view must be reset before a newly stored step can take effect.
 */
#include "Lorvane/UI/Onboarding/ClosingPage.h"
#include "Lorvane/UI/Onboarding/ModelStep.h"
#include "Lorvane/UI/Onboarding/OnboardingDots.h"
#include "Lorvane/UI/Onboarding/OnboardingFixture.h"
#include "Lorvane/UI/Onboarding/OnboardingStep.h"
#include "Lorvane/UI/Onboarding/OnboardingView.h"
#include "Lorvane/UI/Onboarding/WelcomePage.h"
#include "Lorvane/UI/RootView.h"
#include "Lorvane/UI/Sidebar/SidebarView.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QAbstractButton>
#include <climits>
#include <limits>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

TEST(OnboardingStep, OnlyZeroToFourAreSteps) {
    // Each step survives a round trip through its raw value.
    for (const OnboardingStep step : allOnboardingSteps) EXPECT_EQ(onboardingStep(rawValue(step)), step);
    EXPECT_EQ(rawValue(OnboardingStep::welcome), 0);
    EXPECT_EQ(rawValue(OnboardingStep::done), 4);
    // Values just outside 0–4 and both int64 extremes are all rejected, rather than wrapped or
    // clamped.
    for (const int64_t raw :
         {int64_t{-1}, int64_t{5}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()})
        EXPECT_EQ(onboardingStep(raw), std::nullopt) << raw;
}

class OnboardingFlowTest : public OnboardingTest {
protected:
    ~OnboardingFlowTest() override { view_.reset(); }

    RootView& view() {
        if (!view_) {
            // The stored step is read only when the view is built, which is why tests reset
            // `view_` before storing a new one.
            view_ = std::make_unique<RootView>(model(), settings.onboardingStep(),
                                               RootViewServices{.library = {}, .onboarding = onboardingServices()});
            view_->resize(1000, 660);
        }
        return *view_;
    }
    void showView() {
        view().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }
    // Null whenever the root view shows the main window instead of the flow.
    OnboardingView* flow() { return qobject_cast<OnboardingView*>(view().content()); }
    template <typename Page>
    Page* page() {
        // Null both when there is no flow and when the current page is of a different type.
        return flow() ? qobject_cast<Page*>(flow()->page()) : nullptr;
    }
    // Reads the raw defaults entry, so an absent step stays distinct from a stored 0.
    std::optional<platform::DefaultsValue> storedStep() { return defaults.object("onboardingStep"); }
    static std::optional<platform::DefaultsValue> step(int64_t value) { return platform::DefaultsValue(value); }

    std::unique_ptr<RootView> view_;
};

TEST_F(OnboardingFlowTest, TheStoredStepOpensItsPageWithItsDotLitAndOtherIntegersTheMainWindow) {
    const struct {
        const char* label;
        std::optional<int64_t> stored;
        const char* page;  // none: the main window
    } cases[] = {
        {"absent", std::nullopt, "WelcomePage"},
        {"1", 1, "ModelStep"},
        {"2", 2, "TelegramStep"},
        {"3", 3, "ClosingPage"},
        {"4", 4, nullptr},
        {"5", 5, nullptr},
        {"-1", -1, nullptr},
        {"INT_MAX", INT_MAX, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Drops the previous case's view, so the next one is built from the newly stored step.
        view_.reset();
        if (c.stored)
            settings.setOnboardingStep(*c.stored);
        else
            defaults.remove("onboardingStep");
        showView();
        // Step 4 means onboarding is done; 5, −1 and INT_MAX are not steps, and all of them show
        // the main window.
        if (!c.page) {
            EXPECT_EQ(flow(), nullptr);
            EXPECT_NE(view().sidebar(), nullptr);
            continue;
        }
        ASSERT_NE(flow(), nullptr);
        ASSERT_NE(flow()->page(), nullptr);
        EXPECT_EQ(flow()->page()->objectName(), c.page);
        EXPECT_EQ(view().sidebar(), nullptr);

        // The band above, the page's room, and the dot row at the bottom, all on paper.
        EXPECT_EQ(flow()->pageArea()->geometry(), QRect(0, 52, 1000, 660 - 52 - 46));
        const OnboardingDots* dots = flow()->dots();
        EXPECT_EQ(dots->geometry(), QRect(0, 660 - 46, 1000, 46));
        const QImage image = view().grab().toImage();
        EXPECT_EQ(image.pixelColor(500, 20), LP::C::paper);
        // An absent step lights the first dot, the same as step 0.
        const int lit = static_cast<int>(c.stored.value_or(0));
        for (int dot = 0; dot < 4; ++dot) {
            const QRectF shape = dots->dotRect(dot);
            EXPECT_EQ(shape.size(), QSizeF(7, 7));
            if (dot > 0) {
                // Each dot is 7 pixels wide, and the gap between neighbouring dots is also 7
                // pixels.
                EXPECT_DOUBLE_EQ(shape.left() - dots->dotRect(dot - 1).right(), 7);
            }
            const QPoint centre = dots->mapTo(&view(), shape.center()).toPoint();
            EXPECT_EQ(image.pixelColor(centre), dot == lit ? LP::C::accent : QColor(214, 210, 202)) << dot;
        }
        // The first dot's left edge plus the last dot's right edge equalling 1000 means the row is
        // centred in the 1000-pixel width.
        EXPECT_DOUBLE_EQ(dots->dotRect(0).left() + dots->dotRect(3).right(), 1000);
    }
}

TEST_F(OnboardingFlowTest, EachPageStoresTheNextStepAndTheMainWindowReplacesTheFlowAtTheEnd) {
    showView();
    ASSERT_NE(page<WelcomePage>(), nullptr);
    EXPECT_EQ(flow()->nextButton()->text(), "Начать");
    QTest::mouseClick(flow()->nextButton(), Qt::LeftButton);
    // The next step is stored at the moment of the click, before the new page appears.
    EXPECT_EQ(storedStep(), step(1));
    ASSERT_TRUE(waitFor([&] { return page<ModelStep>() != nullptr; }));

    EXPECT_EQ(flow()->nextButton()->text(), "Дальше");
    QTest::mouseClick(flow()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(storedStep(), step(2));
    // The third step is identified by its number alone, not by its page type.
    ASSERT_TRUE(waitFor([&] { return flow() && flow()->step() == 2; }));

    QTest::mouseClick(flow()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(storedStep(), step(3));
    ASSERT_TRUE(waitFor([&] { return page<ClosingPage>() != nullptr; }));

    EXPECT_EQ(flow()->nextButton()->text(), "Открыть библиотеку");
    QTest::mouseClick(flow()->nextButton(), Qt::LeftButton);
    // Step 4, the done value, is stored by the closing page's button.
    EXPECT_EQ(storedStep(), step(4));
    // At the main queue's next turn, with no wait.
    QCoreApplication::processEvents();
    EXPECT_EQ(flow(), nullptr);
    ASSERT_NE(view().sidebar(), nullptr);
    EXPECT_TRUE(view().sidebar()->isVisible());
}

TEST_F(OnboardingFlowTest, TheWelcomePageFollowsTheLanguageWithoutLeaving) {
    showView();
    WelcomePage* welcome = page<WelcomePage>();
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->title()->text(), "Лорвейн");
    localizer.setLanguage(InterfaceLanguage::english);
    // The same page object remains after the language change, so it relabels itself rather than
    // being rebuilt.
    EXPECT_EQ(page<WelcomePage>(), welcome);
    EXPECT_EQ(welcome->title()->text(), "Lorvane");
    EXPECT_EQ(welcome->startButton()->text(), "Get started");
    EXPECT_TRUE(welcome->description()->text().startsWith("Audio transcription on your own computer."));
    // Changing the language stores no onboarding step.
    EXPECT_FALSE(storedStep());
}

}  // namespace
}  // namespace lorvane::testing
