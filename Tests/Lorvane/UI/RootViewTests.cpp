/*
 * Tests how `RootView` chooses its content from the stored onboarding step and follows later
 * writes to it. With the working window showing, the detail pane is the open record, else the
 * settings, else the library. The tests also cover the export scope sheet's life, the order of
 * loads on show and hide, and the drop overlay and export banner stacked above either kind of
 * content. The fixture builds the view lazily from the step stored at that moment, so resetting
 * `view_` makes the next `view()` read the step again.
 */
#include "Lorvane/App/Model/AppModelFixture.h"
#include "Lorvane/UI/Drop/DropOverlay.h"
#include "Lorvane/UI/ExportBanner/ExportBanner.h"
#include "Lorvane/UI/ExportBanner/ExportBannerPresenter.h"
#include "Lorvane/UI/Library/ExportScopeSheet.h"
#include "Lorvane/UI/Library/LibraryScreen.h"
#include "Lorvane/UI/Onboarding/OnboardingView.h"
#include "Lorvane/UI/RootView.h"
#include "Lorvane/UI/Settings/SettingsScreen.h"
#include "Lorvane/UI/Sidebar/SidebarView.h"
#include "Lorvane/UI/Transcript/TranscriptScreen.h"
#include "Platform/Files/PrivateFiles.h"
#include "Support/EventWait.h"

#include <QAbstractButton>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QVariantAnimation>
#include <memory>

#include <gtest/gtest.h>

namespace lorvane {
namespace {

using testing::recordNamed;

class RootViewTest : public testing::AppModelTest {
protected:
    // The view is destroyed before the base fixture's model and settings, which it refers to.
    ~RootViewTest() override { view_.reset(); }

    RootView& view() {
        if (!view_) {
            // The stored step is read only here; resetting `view_` is what makes a new value take
            // effect.
            view_ = std::make_unique<RootView>(model(), settings.onboardingStep(), RootViewServices{});
            view_->resize(1000, 660);
        }
        return *view_;
    }
    void showView() {
        view().show();
        // ASSERT in a void helper stops only this helper, so callers continue even if the window
        // never shows.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }
    // The cast gives null once the content is the working window rather than the flow.
    OnboardingView* onboarding() { return qobject_cast<OnboardingView*>(view().content()); }
    template <typename Screen>
    Screen* detail() {
        return qobject_cast<Screen*>(view().detail());
    }
    bool waitFor(const std::function<bool()>& condition) { return testing::processEventsPollingUntil(condition); }
    // Whether `upper` is stacked above `lower`, both children of the view.
    bool isAbove(const QObject* upper, const QObject* lower) {
        // A widget's place in its parent's child list follows its stacking, since `raise` moves a
        // child to the end. A missing widget has index -1, so requiring `lower` ≥ 0 also makes
        // `upper` present.
        const QObjectList& children = view().children();
        return children.indexOf(upper) > children.indexOf(lower) && children.indexOf(lower) >= 0;
    }
    // A drag of `files` that enters `widget`, then, when asked, drops there.
    void drag(QWidget* widget, const QList<QUrl>& files, bool andDrop) {
        // The events are sent straight to the widget; no real drag takes place, and the MIME data
        // only needs to outlive these calls.
        QMimeData data;
        data.setUrls(files);
        const QPoint point(widget->width() / 2, widget->height() / 2);
        QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(widget, &enter);
        if (!andDrop) return;
        QDropEvent dropped(point, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(widget, &dropped);
    }

    std::unique_ptr<RootView> view_;
};

TEST_F(RootViewTest, TheStoredStepChoosesBetweenTheFirstRunFlowAndTheWorkingWindow) {
    const struct {
        const char* label;
        std::optional<platform::DefaultsValue> stored;
        // Steps 0 to 3 show the flow; 4 and above, and negative values, show the working window.
        std::optional<int> step;  // none: the working window
    } cases[] = {
        {"absent", std::nullopt, 0},
        {"0", platform::DefaultsValue(int64_t{0}), 0},
        {"1", platform::DefaultsValue(int64_t{1}), 1},
        {"2", platform::DefaultsValue(int64_t{2}), 2},
        {"3", platform::DefaultsValue(int64_t{3}), 3},
        {"4", platform::DefaultsValue(int64_t{4}), std::nullopt},
        {"5", platform::DefaultsValue(int64_t{5}), std::nullopt},
        {"17", platform::DefaultsValue(int64_t{17}), std::nullopt},
        {"-1", platform::DefaultsValue(int64_t{-1}), std::nullopt},
        // Not an integer: as if nothing were stored.
        {"text 2", platform::DefaultsValue("2"), 0},
        {"2.7", platform::DefaultsValue(2.7), 0},
        {"1e300", platform::DefaultsValue(1e300), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.stored)
            defaults.set("onboardingStep", *c.stored);
        else
            defaults.remove("onboardingStep");
        // Destroying the view makes the next call build it from the value just stored.
        view_.reset();
        if (c.step) {
            ASSERT_NE(onboarding(), nullptr);
            EXPECT_EQ(onboarding()->step(), *c.step);
            EXPECT_EQ(view().sidebar(), nullptr);
        } else {
            EXPECT_EQ(onboarding(), nullptr);
            EXPECT_NE(view().sidebar(), nullptr);
            EXPECT_NE(detail<LibraryScreen>(), nullptr);
        }
    }
}

TEST_F(RootViewTest, TheFlowFollowsTheStoredStepWhoeverWritesIt) {
    settings.setOnboardingStep(2);
    showView();
    ASSERT_NE(onboarding(), nullptr);

    // The flow's own advance stores the step it is given, and the gate follows.
    QTest::mouseClick(onboarding()->nextButton(), Qt::LeftButton);
    EXPECT_EQ(defaults.object("onboardingStep"), platform::DefaultsValue(int64_t{3}));
    ASSERT_TRUE(waitFor([&] { return onboarding() && onboarding()->step() == 3; }));

    // Another writer finishes the introduction: the working window comes at once.
    settings.setOnboardingStep(4);
    ASSERT_TRUE(waitFor([&] { return view().sidebar() != nullptr; }));
    EXPECT_EQ(onboarding(), nullptr);
    EXPECT_TRUE(view().sidebar()->isVisible());
    EXPECT_EQ(view().findChildren<OnboardingView*>().size(), 0);
}

TEST_F(RootViewTest, TheDetailShowsTheOpenRecordElseTheSettingsElseTheLibrary) {
    settings.setOnboardingStep(4);
    const TranscriptRecord record = recordNamed("talk.m4a");
    storeAndReload({record});
    showView();
    EXPECT_NE(detail<LibraryScreen>(), nullptr);

    model().setSidebarItem(SidebarItem::settings);
    auto* settingsScreen = detail<SettingsScreen>();
    ASSERT_NE(settingsScreen, nullptr);
    EXPECT_EQ(&settingsScreen->model(), &model());

    model().open(record);
    auto* transcript = detail<TranscriptScreen>();
    ASSERT_NE(transcript, nullptr);
    EXPECT_TRUE(transcript->isVisible());
    // A fresh copy of the same record keeps the screen.
    model().setOpenRecord(record);
    EXPECT_EQ(detail<TranscriptScreen>(), transcript);

    // With the record closed, the settings item still chosen brings the settings back.
    model().closeRecord();
    EXPECT_NE(detail<SettingsScreen>(), nullptr);
    // The telegram item has no screen of its own in the detail pane, so the library shows.
    model().setSidebarItem(SidebarItem::telegram);
    EXPECT_NE(detail<LibraryScreen>(), nullptr);
    EXPECT_EQ(view().findChildren<TranscriptScreen*>().size(), 0);
}

TEST_F(RootViewTest, TheScopeSheetIsPresentedWhileTheModelChoosesAndAnswersIt) {
    settings.setOnboardingStep(4);
    showView();
    EXPECT_EQ(view().scopeSheet(), nullptr);
    model().setDraftScope(ExportScope::summary);
    model().chooseScope();
    ExportScopeSheet* sheet = view().scopeSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // The sheet is window-modal and parented to the view.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &view());

    // The sheet edits the model's draft; a change made elsewhere shows in it.
    auto ticks = sheet->findChildren<ScopeRow*>();
    auto tick = [&](ExportScope member) {
        for (ScopeRow* row : ticks)
            if (row->member() == member) return row;
        return static_cast<ScopeRow*>(nullptr);
    };
    // A click on a row writes to the model's draft scope.
    QTest::mouseClick(tick(ExportScope::verbatim), Qt::LeftButton);
    EXPECT_TRUE(model().draftScope().contains(ExportScope::verbatim));
    // A draft change made in the model re-ticks the sheet's rows.
    model().setDraftScope(ExportScope::speakers);
    EXPECT_TRUE(tick(ExportScope::speakers)->isTicked());
    EXPECT_FALSE(tick(ExportScope::verbatim)->isTicked());

    QTest::mouseClick(sheet->findChild<QAbstractButton*>("cancel"), Qt::LeftButton);
    EXPECT_FALSE(model().isChoosingScope());
    EXPECT_EQ(view().scopeSheet(), nullptr);
    // Cancel leaves the stored scope at its default.
    EXPECT_EQ(settings.exportScope(), ExportScope::standard);

    model().chooseScope();
    sheet = view().scopeSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->findChild<QAbstractButton*>("save"), Qt::LeftButton);
    EXPECT_FALSE(model().isChoosingScope());
    EXPECT_EQ(settings.exportScope(), model().draftScope());
    EXPECT_EQ(view().scopeSheet(), nullptr);

    // Turned off by someone else, the sheet goes too.
    model().chooseScope();
    ASSERT_NE(view().scopeSheet(), nullptr);
    // Turning choosing off from outside the sheet removes it as well.
    model().setChoosingScope(false);
    EXPECT_EQ(view().scopeSheet(), nullptr);
}

TEST_F(RootViewTest, EachShowLoadsTheLibraryThenTheQueueAndTheBotAndAHideCancelsTheRest) {
    settings.setOnboardingStep(4);
    store.update(recordNamed("stored.m4a"));
    queue->add({"/in/waiting.m4a"});

    // Hidden before the read comes back: the records arrive, nothing after them runs.
    view().show();
    view().hide();
    ASSERT_TRUE(waitFor([&] { return model().records().size() == 1; }));
    // An extra 50 ms gives any follow-on load time to run.
    QTest::qWait(50);
    EXPECT_FALSE(model().hasLoaded());
    EXPECT_TRUE(model().queueRows().empty());

    // A second show runs the whole sequence through to `hasLoaded`.
    view().show();
    ASSERT_TRUE(waitFor([&] { return model().hasLoaded(); }));
    EXPECT_EQ(model().queueRows().size(), 1u);
}

TEST_F(RootViewTest, AFailedLibraryReadStillFinishesTheLoad) {
    settings.setOnboardingStep(4);
    // A file where the transcripts folder should be makes the library read fail.
    platform::writeFileAtomically("not a folder", folder / "Transcripts", 0600);
    showView();
    ASSERT_TRUE(waitFor([&] { return model().hasLoaded(); }));
    // The load finishes with no records instead of stalling.
    EXPECT_TRUE(model().records().empty());
}

TEST_F(RootViewTest, DropsTheOverlayAndTheBannerWorkOverTheFirstRunFlowAndTheWorkingWindowAlike) {
    settings.setOnboardingStep(1);
    showView();
    ASSERT_NE(onboarding(), nullptr);
    const QWidget& overlay = view().dropOverlay();
    const QWidget& banner = view().exportBanner().banner();

    model().exportStarted("Готовлю PDF…");
    // Waits for the banner's animation to finish before checking where the banner sits.
    ASSERT_TRUE(waitFor([&] { return view().exportBanner().transition().state() == QAbstractAnimation::Stopped; }));
    EXPECT_TRUE(banner.isVisible());
    EXPECT_TRUE(isAbove(&banner, view().content()));
    const QRect capsule = view().exportBanner().banner().capsuleRect().translated(banner.pos());
    // The banner's capsule ends 22 pixels above the view's bottom edge.
    EXPECT_EQ(capsule.bottom() + 1, view().height() - 22);

    // A drag over the first-run flow veils it, under the banner; the drop is queued.
    drag(onboarding(), {QUrl::fromLocalFile("/in/Интервью.m4a")}, false);
    EXPECT_TRUE(model().isDropTargeted());
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_TRUE(isAbove(&overlay, view().content()));
    EXPECT_TRUE(isAbove(&banner, &overlay));
    drag(onboarding(), {QUrl::fromLocalFile("/in/Интервью.m4a")}, true);
    // The drop clears the targeting and queues the file as a local item.
    EXPECT_FALSE(model().isDropTargeted());
    ASSERT_TRUE(waitFor([&] { return queue->items().size() == 1; }));
    EXPECT_EQ(queue->items()[0].fileURL, "/in/Интервью.m4a");
    EXPECT_EQ(queue->items()[0].origin, QueueItemOrigin::local());

    // The working window comes in under both.
    settings.setOnboardingStep(4);
    ASSERT_TRUE(waitFor([&] { return view().sidebar() != nullptr; }));
    EXPECT_TRUE(isAbove(&banner, view().content()));
    drag(view().sidebar(), {QUrl::fromLocalFile("/in/Звонок.mp3")}, false);
    EXPECT_TRUE(isAbove(&overlay, view().content()));
    EXPECT_TRUE(isAbove(&banner, &overlay));
    drag(view().detail(), {QUrl::fromLocalFile("/in/Звонок.mp3")}, true);
    ASSERT_TRUE(waitFor([&] { return queue->items().size() == 2; }));
    // The overlay goes once the drop has been handled.
    ASSERT_TRUE(waitFor([&] { return !overlay.isVisible(); }));

    // A failed export removes the banner.
    model().exportFailed();
    ASSERT_TRUE(waitFor([&] { return !banner.isVisible(); }));
}

}  // namespace
}  // namespace lorvane
