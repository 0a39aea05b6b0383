/*
 * Lays out the settings screen: a title bar on top, the tab strip on the left and a scroll area
 * holding the current tab. A click in the strip goes to the model's setSettingsTab, and the
 * model's settingsTabChanged comes back to showChosenTab, so the model alone decides which tab
 * shows. Only one tab exists at a time: a change deletes the old tab and builds the new one with
 * makeTab. retext retitles the bar and every strip row on each language change.
 */
#include "Lorvane/UI/Settings/SettingsScreen.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Settings/SettingsGeneralTab.h"
#include "Lorvane/UI/Settings/SettingsRecognitionTab.h"
#include "Lorvane/UI/Settings/SettingsTabStrip.h"
#include "Lorvane/UI/Settings/SettingsTelegramTab.h"
#include "Lorvane/UI/Settings/SettingsUpdatesTab.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace lorvane {

namespace {

constexpr int TITLE_BAR_HEIGHT = 52;

// The warm band above the tabs with its hairline along the bottom.
class TitleBar : public QWidget {
public:
    explicit TitleBar(LPText* title) {
        setFixedHeight(TITLE_BAR_HEIGHT);
        auto* row = new QHBoxLayout(this);
        // The bottom margin of 1 keeps the title clear of the hairline that paintEvent draws on
        // the last pixel row.
        row->setContentsMargins(18, 0, 18, 1);
        row->addWidget(title, 1, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), LP::C::paperWarm);
        painter.fillRect(QRect(0, height() - 1, width(), 1), LP::C::edgeToolbar);
    }
};

// Because the area resizes its widget and has no horizontal scroll bar, the page is held to the
// viewport's width and scrolls only vertically. The area's window colour is paper, and the
// viewport paints no background of its own.
QScrollArea* contentArea() {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette colours = area->palette();
    colours.setColor(QPalette::Window, LP::C::paper);
    area->setPalette(colours);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

// The tab inset in the content area, at its full width.
QWidget* inset(QWidget* tab) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 26, 32, 26);
    column->setSpacing(0);
    column->addWidget(tab);
    return page;
}

}  // namespace

SettingsScreen::SettingsScreen(AppModel& model, SettingsServices services)
    : model_(model),
      services_(std::move(services)),
      title_(new LPText(QString(), LP::font(14.5, LP::Weight::semibold), LP::C::ink)),
      strip_(new SettingsTabStrip),
      content_(contentArea()) {
    setObjectName(QStringLiteral("SettingsScreen"));
    title_->setWrapping(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new TitleBar(title_));
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(strip_);
    row->addWidget(content_, 1);
    column->addLayout(row, 1);

    connect(strip_, &SettingsTabStrip::chosen, &model_, &AppModel::setSettingsTab);
    connect(&model_, &AppModel::settingsTabChanged, this, &SettingsScreen::showChosenTab);
    connect(&services_.localizer, &Localizer::languageChanged, this, &SettingsScreen::retext);
    retext();
    // The first tab shown is whichever one the model already holds, so the screen opens on the tab
    // the model last recorded.
    shown_ = model_.settingsTab();
    tab_ = makeTab(shown_);
    content_->setWidget(inset(tab_));
    strip_->select(shown_);
}

QWidget* SettingsScreen::makeTab(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general: return new SettingsGeneralTab(model_, services_);
        case SettingsTab::recognition: return new SettingsRecognitionTab(model_, services_);
        case SettingsTab::telegram: return new SettingsTelegramTab(model_, services_);
        case SettingsTab::updates: return new SettingsUpdatesTab(model_, services_);
    }
    // Reached only for a value outside the four listed tabs.
    return nullptr;
}

void SettingsScreen::showChosenTab() {
    const SettingsTab chosen = model_.settingsTab();
    // Choosing the tab already shown keeps it, and its state, as it is.
    if (chosen == shown_) return;
    shown_ = chosen;
    strip_->select(chosen);
    // The old tab may hold the button whose click chose the new one: it leaves
    // the screen now and is deleted once that click is over.
    if (QWidget* old = content_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The new tab reads the settings afresh, so values changed elsewhere show once a tab is made
    // again.
    tab_ = makeTab(chosen);
    content_->setWidget(inset(tab_));
}

void SettingsScreen::retext() {
    const InterfaceLanguage language = services_.localizer.language();
    title_->setText(services_.localizer.text("Настройки", "Settings"));
    // lorvane::title is qualified because the class's own title() member would otherwise hide it.
    for (SettingsTab tab : allSettingsTabs)
        strip_->row(tab)->setTitle(QString::fromStdString(lorvane::title(tab, language)));
}

void SettingsScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), LP::C::paper);
}

}  // namespace lorvane
