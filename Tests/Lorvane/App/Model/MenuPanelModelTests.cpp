/*
 * Tests MenuPanelModel, which holds the menu panel's headline, rows, hidden-row count, a note with
 * its fraction and failure flag, Telegram requests and seven action handlers. Setters of the
 * compared fields notify only when the value differs. Rows, requests and handler setters notify on
 * every write. The headline comes from the shared Localizer at construction, and these tests
 * change that shared language.
 */
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/MenuPanelModel.h"

#include <QSignalSpy>
#include <cmath>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using Row = MenuPanelModel::Row;

// The English model keeps its headline after the shared language turns Russian, so the headline is
// read once when the model is built, not on each call.
TEST(MenuPanelModel, StartsEmptyWithTheHeadlinePickedOnceAtCreation) {
    Localizer& localizer = Localizer::shared();
    localizer.setLanguage(InterfaceLanguage::english);
    MenuPanelModel english(localizer);
    localizer.setLanguage(InterfaceLanguage::russian);
    MenuPanelModel russian(localizer);
    EXPECT_EQ(english.headline(), QStringLiteral("Queue is empty"));
    EXPECT_EQ(russian.headline(), QStringLiteral("Очередь пуста"));

    EXPECT_TRUE(russian.rows().empty());
    EXPECT_EQ(russian.hiddenRows(), 0);
    EXPECT_FALSE(russian.note());
    EXPECT_FALSE(russian.noteFraction());
    EXPECT_FALSE(russian.noteIsFailure());
    EXPECT_TRUE(russian.telegramRequests().empty());
    // The seven actions do nothing until set.
    russian.pickFiles();
    russian.openLibrary();
    russian.openSettings();
    russian.retry();
    russian.allow(42);
    russian.quit();
    russian.dismiss();
}

TEST(MenuPanelModel, ComparedFieldsNotifyOnlyOnARealChange) {
    MenuPanelModel model(Localizer::shared());
    QSignalSpy headline(&model, &MenuPanelModel::headlineChanged);
    QSignalSpy hidden(&model, &MenuPanelModel::hiddenRowsChanged);
    QSignalSpy note(&model, &MenuPanelModel::noteChanged);
    QSignalSpy fraction(&model, &MenuPanelModel::noteFractionChanged);
    QSignalSpy failure(&model, &MenuPanelModel::noteIsFailureChanged);

    // The starting values written again, a hundred times, notify nobody.
    for (int round = 0; round < 100; ++round) {
        model.setHeadline(model.headline());
        model.setHiddenRows(0);
        model.setNote(std::nullopt);
        model.setNoteFraction(std::nullopt);
        model.setNoteIsFailure(false);
    }
    EXPECT_EQ(headline.count() + hidden.count() + note.count() + fraction.count() + failure.count(), 0);

    // The first write of each new value fires once, and the three identical rounds after it add
    // nothing, so every count stays at one.
    model.setHeadline("3 in progress");
    model.setHiddenRows(4);
    model.setNote(QString("Downloading"));
    model.setNoteFraction(0.25);
    model.setNoteIsFailure(true);
    for (int round = 0; round < 3; ++round) {
        model.setHeadline("3 in progress");
        model.setHiddenRows(4);
        model.setNote(QString("Downloading"));
        model.setNoteFraction(0.25);
        model.setNoteIsFailure(true);
    }
    EXPECT_EQ(headline.count(), 1);
    EXPECT_EQ(hidden.count(), 1);
    EXPECT_EQ(note.count(), 1);
    EXPECT_EQ(fraction.count(), 1);
    EXPECT_EQ(failure.count(), 1);

    // An empty note differs from none; a fraction that is not a number equals itself.
    model.setNote(QString());
    model.setNoteFraction(std::nan(""));
    model.setNoteFraction(std::nan(""));
    // The note count reaches two because an empty QString is a value, not the absent note. The
    // fraction count reaches two from the step from 0.25 to NaN alone, because the second NaN
    // matches the first.
    EXPECT_EQ(note.count(), 2);
    EXPECT_EQ(fraction.count(), 2);
}

// Rows and requests are not compared, so two identical writes give two signals each.
TEST(MenuPanelModel, RowsRequestsAndActionsNotifyOnEveryWrite) {
    MenuPanelModel model(Localizer::shared());
    QSignalSpy rows(&model, &MenuPanelModel::rowsChanged);
    QSignalSpy requests(&model, &MenuPanelModel::telegramRequestsChanged);
    QSignalSpy actions(&model, &MenuPanelModel::actionsChanged);

    const std::vector<Row> same = {Row{platform::UUID::random(), "a.wav", false, std::nullopt, "queued", false}};
    model.setRows(same);
    model.setRows(same);
    model.setTelegramRequests({});
    model.setTelegramRequests({});
    EXPECT_EQ(rows.count(), 2);
    EXPECT_EQ(requests.count(), 2);

    std::vector<std::string> calls;
    model.setOnPickFiles([&] { calls.push_back("pick"); });
    model.setOnOpenLibrary([&] { calls.push_back("library"); });
    model.setOnOpenSettings([&] { calls.push_back("settings"); });
    model.setOnRetry([&] { calls.push_back("retry"); });
    model.setOnAllow([&](int64_t id) { calls.push_back("allow " + std::to_string(id)); });
    model.setOnQuit([&] { calls.push_back("quit"); });
    model.setOnDismiss([&] { calls.push_back("dismiss"); });
    // Setting the dismiss handler a second time notifies again, so seven setters and one repeat
    // give eight actionsChanged signals.
    model.setOnDismiss([&] { calls.push_back("dismiss"); });
    EXPECT_EQ(actions.count(), 8);

    model.pickFiles();
    model.openLibrary();
    model.openSettings();
    model.retry();
    // The id passes through unchanged, sign included, as the recorded allow -100123 shows.
    model.allow(-100123);
    model.quit();
    model.dismiss();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"pick", "library", "settings", "retry", "allow -100123", "quit", "dismiss"}));
}

}  // namespace
}  // namespace lorvane
