/*
 * Checks that with LORVANE_DEMO set the Telegram tab masks the bot's name, pending chats and
 * allowed chats, yet its allow button still writes the real chat id to the settings. The test sets
 * the variable first, so the mask is decided on for the rest of this test.
 */
#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/UI/Settings/SettingsTelegramTab.h"
#include "Lorvane/UI/Settings/TelegramChatCards.h"
#include "Lorvane/UI/Settings/TelegramStatusBanner.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "SettingsTabsFixture.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

// The mask is decided on its first use in each test (the test main forgets it between tests).
TEST_F(SettingsTabsTest, TheDemoMaskHidesTheBotAndEveryPeerButTheActionsUseTheRealIds) {
    ScopedEnvironment demo("LORVANE_DEMO", "1");
    ASSERT_TRUE(DemoMask::isOn()) << "the mask was decided earlier in this process";
    settings.setTelegramToken(std::string("800:TOKEN"));
    settings.setTelegramAllowedChats({31, 32});
    // The stored name for chat 31 is not what the row shows, so the shown name comes from the
    // mask.
    defaults.set("telegramPeerNames", platform::DefaultsDictionary{{"31", "Настоящее Имя"}});
    startRunning();
    auto tab = makeTab<SettingsTelegramTab>();
    EXPECT_EQ(tab->banner()->text()->text(), "Бот @grellow_notes_bot подключён и слушает сообщения");

    strangerWrites(555, "Тайный Собеседник");
    // Names and ids on the card are masked too: neither the stranger's name nor 555 appears.
    const auto lines = tab->pendingSection()->findChild<PendingChatCard*>()->findChildren<LPText*>();
    EXPECT_EQ(lines[0]->text(), "Анна Соколова");
    EXPECT_EQ(lines[1]->text(), "Написал боту · id 1000000");

    std::vector<QString> names;
    for (QWidget* row : tab->findChildren<QWidget*>("allowedChatRow"))
        names.push_back(row->findChild<LPText*>("name")->text());
    EXPECT_EQ(names, (std::vector<QString>{"Анна Соколова", "Михаил Орлов"}));

    tab->pendingSection()->findChild<PendingChatCard*>()->allowButton()->click();
    // The real id 555 is appended after the two allowed chats, not the masked id on the card.
    EXPECT_EQ(settings.telegramAllowedChats(), (std::vector<int64_t>{31, 32, 555}));
}

}  // namespace
}  // namespace lorvane::testing
