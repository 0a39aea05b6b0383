/*
 * Chooses and swaps the main window's content. gate picks between the first-run flow and the
 * working window from the stored step, and rebuilds only when that choice changes. route then
 * picks the detail screen beside the sidebar from the open record and the sidebar item. Replaced
 * widgets are retired instead of deleted at once. Model signals drive route and the scope sheet,
 * and the settings signal drives gate. Each non-spontaneous show starts a library load whose
 * result counts only if no show or hide came after it.
 */
#include "Lorvane/UI/RootView.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/SettingChangeSignal.h"
#include "Lorvane/UI/Drop/DropOverlay.h"
#include "Lorvane/UI/Drop/WindowDropIntake.h"
#include "Lorvane/UI/ExportBanner/ExportBanner.h"
#include "Lorvane/UI/ExportBanner/ExportBannerPresenter.h"
#include "Lorvane/UI/Library/ExportScopeSheet.h"
#include "Lorvane/UI/Onboarding/OnboardingView.h"
#include "Lorvane/UI/Settings/SettingsScreen.h"
#include "Lorvane/UI/Sidebar/SidebarView.h"
#include "Lorvane/UI/Transcript/TranscriptScreen.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Concurrency/TaskPool.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>

namespace lorvane {

namespace {

constexpr char ONBOARDING_STEP_KEY[] = "onboardingStep";
constexpr int64_t LAST_FIRST_RUN_STEP = 3;

// Steps 0 to 3 are the first-run pages: 2 shows the flow at step 2, while 4 or -1 both give the
// working window.
bool isFirstRunStep(int64_t step) { return step >= 0 && step <= LAST_FIRST_RUN_STEP; }

QHBoxLayout* bareRow(QWidget* owner) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// A replaced view may be the one whose click led here: it leaves the tree at
// once and is deleted when the event loop next gets to it.
void retire(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace

RootViewServices RootViewServices::standard() {
    return {.library = LibraryScreenServices::standard(), .pool = &platform::TaskPool::shared()};
}

RootView::RootView(AppModel& model, int64_t onboardingStep, RootViewServices services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(std::move(services)),
      onboardingStep_(onboardingStep),
      stepChanged_(new SettingChangeSignal(model.services().settings, ONBOARDING_STEP_KEY, this)),
      layout_(bareRow(this)),
      dropOverlay_(new DropOverlay(model, model.services().localizer, *this)),
      exportBanner_(new ExportBannerPresenter(model, model.services().localizer, *this)) {
    setObjectName(QStringLiteral("RootView"));
    setMinimumSize(820, 520);
    new WindowDropIntake(*this, model_, model_.services().localizer,
                         services_.pool ? *services_.pool : platform::TaskPool::shared());
    // The overlay rises when a drag comes; the banner stays above it.
    connect(&model_, &AppModel::isDropTargetedChanged, this, [this] {
        if (exportBanner_->banner().isVisible()) exportBanner_->banner().raise();
    });
    // Any write of the stored step, from the flow or elsewhere, is read back and sent through
    // gate.
    connect(stepChanged_, &SettingChangeSignal::changed, this, [this] {
        onboardingStep_ = model_.services().settings.onboardingStep();
        gate();
    });
    connect(&model_, &AppModel::openRecordChanged, this, &RootView::route);
    connect(&model_, &AppModel::sidebarItemChanged, this, &RootView::route);
    connect(&model_, &AppModel::isChoosingScopeChanged, this, &RootView::presentScopeSheet);
    connect(&model_, &AppModel::draftScopeChanged, this, [this] {
        if (scopeSheet_) scopeSheet_->refresh();
    });
    // gate runs first so content exists; the sheet is then presented at once if the model is
    // already choosing a scope.
    gate();
    presentScopeSheet();
}

RootView::~RootView() = default;

void RootView::gate() {
    // Every step outside the first-run range collapses to nullopt, so moving between finished
    // values never rebuilds the working window.
    const std::optional<int64_t> step =
        isFirstRunStep(onboardingStep_) ? std::optional<int64_t>(onboardingStep_) : std::nullopt;
    if (content_ && step == shownStep_) return;
    shownStep_ = step;
    // The old parts are forgotten before the content is retired, so a later route never adds to a
    // dying layout; route_ is reset so the new working window always builds its detail.
    sidebar_ = nullptr;
    detail_ = nullptr;
    workingLayout_ = nullptr;
    route_.reset();
    retire(content_);
    if (step) {
        content_ = new OnboardingView(
            model_, static_cast<int>(*step),
            [&settings = model_.services().settings](int64_t next) { settings.setOnboardingStep(next); },
            services_.onboarding ? *services_.onboarding : OnboardingServices::standard());
    } else {
        content_ = new QWidget;
        workingLayout_ = bareRow(content_);
        sidebar_ = new SidebarView(model_, model_.services().localizer);
        workingLayout_->addWidget(sidebar_);
        route();
    }
    layout_->addWidget(content_);
    // Lowered so the drop overlay and export banner, children of this view outside the layout,
    // stay above it.
    content_->lower();
    content_->show();
}

void RootView::route() {
    // Only the working window has a detail area, so model changes during the first-run flow do
    // nothing here.
    if (!workingLayout_) return;
    const auto& open = model_.openRecord();
    // An open record wins: with a record open and the sidebar on settings, the transcript shows.
    const Route next = open                                            ? Route{Route::Kind::transcript, open->id}
                       : model_.sidebarItem() == SidebarItem::settings ? Route{Route::Kind::settings, {}}
                                                                       : Route{Route::Kind::library, {}};
    // Routes compare kind and record id, so reselecting the same record or the library keeps the
    // existing screen.
    if (route_ == next) return;
    route_ = next;
    retire(detail_);
    const AppModelServices& services = model_.services();
    switch (next.kind) {
        case Route::Kind::transcript:
            detail_ =
                new TranscriptScreen(model_, *open, services.localizer, services.settings, services.startOneShotTimer);
            break;
        case Route::Kind::settings: detail_ = new SettingsScreen(model_); break;
        case Route::Kind::library: detail_ = new LibraryScreen(model_, services.localizer, services_.library); break;
    }
    workingLayout_->addWidget(detail_, 1);
    detail_->show();
}

void RootView::presentScopeSheet() {
    if (!model_.isChoosingScope()) {
        retire(scopeSheet_);
        scopeSheet_ = nullptr;
        return;
    }
    if (scopeSheet_) return;
    // Through this guard the sheet's answers check that the model still exists; without it the
    // draft reads as a default ExportScope and the others do nothing.
    QPointer<AppModel> model(&model_);
    ExportScopeSheetServices answers{[model] { return model ? model->draftScope() : ExportScope(); },
                                     [model](ExportScope scope) {
                                         if (model) model->setDraftScope(scope);
                                     },
                                     [model] {
                                         if (model) model->setChoosingScope(false);
                                     },
                                     [model] {
                                         if (model) model->confirmScope();
                                     }};
    scopeSheet_ = new ExportScopeSheet(model_.services().localizer, std::move(answers), this);
    scopeSheet_->setWindowModality(Qt::WindowModal);
    scopeSheet_->show();
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), LP::C::paper);
}

void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows, which come from the window system, do not reload; only an explicit show
    // does.
    if (event->spontaneous()) return;
    // A show makes the number 1 and a hide makes it 2, so the load started under 1 finishes and
    // does nothing.
    const uint64_t generation = ++loadGeneration_;
    QPointer<RootView> self(this);
    model_.reloadLibrary([self, generation] {
        if (!self || self->loadGeneration_ != generation) return;
        self->model_.refreshQueue();
        self->model_.refreshTelegram();
        self->model_.setHasLoaded(true);
    });
}

void RootView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) ++loadGeneration_;
}

}  // namespace lorvane
