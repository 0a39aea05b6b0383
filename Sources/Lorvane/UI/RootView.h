#pragma once

#include "Lorvane/UI/Library/LibraryScreen.h"
#include "Lorvane/UI/Onboarding/OnboardingServices.h"

#include <QWidget>
#include <cstdint>
#include <optional>

class QHBoxLayout;

namespace platform {
class TaskPool;
}

namespace lorvane {

class AppModel;
class DropOverlay;
class ExportBannerPresenter;
class ExportScopeSheet;
class SettingChangeSignal;
class SidebarView;

// What the root view hands to the screens it makes besides the model.
struct RootViewServices {
    LibraryScreenServices library;
    // What the first-run pages use; the program's shared instances when none.
    std::optional<OnboardingServices> onboarding = std::nullopt;
    // Writes dropped payloads off the GUI thread; platform::TaskPool::shared() when null.
    platform::TaskPool* pool = nullptr;

    // The program's library store and update coordinator.
    static RootViewServices standard();
};

// The main window's whole content. Until the stored first-run step says the
// introduction is done (steps 0 to 3) it shows the first-run flow at that
// step; otherwise the working window: the sidebar beside the detail, which
// shows the open record, else the settings when the sidebar is on them, else
// the library. It follows the stored step whoever writes it, presents the
// export scope sheet while the model asks for it, and loads the library, the
// queue and the bot state each time it is shown. In both it takes files
// dropped anywhere on it into the queue with the drop overlay over everything
// while a drag hovers, and shows the export banner at its foot while the model
// has an export status.
//
// The content fills the view through its layout; children added to the view
// outside the layout and raised stay above it.
class RootView : public QWidget {
    Q_OBJECT

public:
    RootView(AppModel& model, int64_t onboardingStep, RootViewServices services = RootViewServices::standard(),
             QWidget* parent = nullptr);
    ~RootView() override;

    AppModel& model() const { return model_; }
    // The first-run step the gate last read.
    int64_t onboardingStep() const { return onboardingStep_; }
    // The first-run flow or the working window, whichever the gate chose.
    QWidget* content() const { return content_; }
    // The working window's parts; none while the first-run flow shows.
    SidebarView* sidebar() const { return sidebar_; }
    QWidget* detail() const { return detail_; }
    // The scope sheet while it is presented.
    ExportScopeSheet* scopeSheet() const { return scopeSheet_; }
    DropOverlay& dropOverlay() const { return *dropOverlay_; }
    ExportBannerPresenter& exportBanner() const { return *exportBanner_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // What the detail area shows; the record's id for a transcript.
    struct Route {
        enum class Kind { library, settings, transcript } kind;
        platform::UUID record;
        friend bool operator==(const Route&, const Route&) = default;
    };

    void gate();
    void route();
    void presentScopeSheet();

    AppModel& model_;
    RootViewServices services_;
    int64_t onboardingStep_;
    SettingChangeSignal* stepChanged_;
    QHBoxLayout* layout_;
    QWidget* content_ = nullptr;
    // Shown content: the first-run step, or none for the working window.
    std::optional<int64_t> shownStep_;
    QHBoxLayout* workingLayout_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    QWidget* detail_ = nullptr;
    std::optional<Route> route_;
    ExportScopeSheet* scopeSheet_ = nullptr;
    DropOverlay* dropOverlay_;
    ExportBannerPresenter* exportBanner_;
    // Bumped by every show and hide: a load whose number is no longer current
    // has been cancelled.
    uint64_t loadGeneration_ = 0;
};

}  // namespace lorvane
