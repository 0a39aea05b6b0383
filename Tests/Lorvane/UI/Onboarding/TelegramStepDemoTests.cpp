/*
 * Checks the Telegram step of the first-run flow with the demo mask on: the waiting page and the
 * candidate page show names and ids that differ from what the bot and the server report, while
 * opening the bot, confirming the owner and sending the test message still use the real bot name
 * and chat id.
 */
#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/UI/Onboarding/TelegramCandidatePage.h"
#include "Lorvane/UI/Onboarding/TelegramWaitingPage.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "TelegramStepFixture.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

// The mask is decided on its first use in each test (the test main forgets it between tests).
TEST_F(TelegramStepTest, TheDemoMaskHidesTheBotAndTheCandidateButOpensTheRealBot) {
    // The variable has to be set before anything asks the mask, since its answer is fixed on first
    // use.
    ScopedEnvironment demo("LORVANE_DEMO", "1");
    ASSERT_TRUE(DemoMask::isOn()) << "the mask was decided earlier in this process";
    // No writers, so the running bot leaves the page on the waiting view.
    auto step = stepWithWriters({});
    ASSERT_EQ(step->page(), TelegramStep::Page::waiting);
    EXPECT_EQ(step->waitingPage()->badgeText(), "Токен принят · бот @grellow_notes_bot");
    EXPECT_EQ(step->waitingPage()->linkText()->text(), "t.me/grellow_notes_bot");
    click(step->waitingPage()->openButton());
    // The link the button opens names the bot the server reported ("mybot"), not the one shown on
    // the page.
    EXPECT_EQ(links.urls, std::vector<QUrl>{QUrl("https://t.me/mybot")});

    // The writer's name and id 555 reach the model, but the page shows other ones.
    strangerWrites(555, "Тайный Собеседник");
    ASSERT_EQ(step->page(), TelegramStep::Page::candidate);
    TelegramCandidatePage& candidate = *step->candidatePage();
    EXPECT_EQ(candidate.nameText()->text(), "Анна Соколова");
    EXPECT_EQ(candidate.idText()->text(), "id 1000000");
    EXPECT_EQ(candidate.initialsText(), "АС");

    click(candidate.confirmButton());
    // Confirming stores 555, not the id on screen.
    EXPECT_EQ(settings.telegramOwnerChatID(), 555) << "the actions use the real id";
    ASSERT_TRUE(waitFor([&] { return !advances.empty(); }));
    EXPECT_TRUE(wasSent(555, "Проверка связи"));
    // A delivered test message ends the step by asking for step 3.
    EXPECT_EQ(advances, std::vector<int64_t>{3});
}

}  // namespace
}  // namespace lorvane::testing
