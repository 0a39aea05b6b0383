#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"
#include "Lorvane/UI/Settings/SettingsServices.h"

#include <QWidget>

class QScrollArea;

namespace lorvane {

class AppModel;
class LPText;
class SettingsTabStrip;

// The detail area while the sidebar is on the settings: a title bar over the
// tab strip and, beside it, the chosen tab in a scroll view. The chosen tab is
// the model's, so it outlives the screen. Each choice of another tab throws
// the shown tab away and makes the new one, which reads the settings afresh;
// a tab lives only while it is shown.
class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    explicit SettingsScreen(AppModel& model, SettingsServices services = SettingsServices::standard());

    AppModel& model() const { return model_; }
    LPText* title() const { return title_; }
    SettingsTabStrip* tabStrip() const { return strip_; }
    QScrollArea* content() const { return content_; }
    // The tab shown now, of the kind the model chose.
    QWidget* currentTab() const { return tab_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showChosenTab();
    QWidget* makeTab(SettingsTab tab);
    void retext();

    AppModel& model_;
    SettingsServices services_;
    LPText* title_;
    SettingsTabStrip* strip_;
    QScrollArea* content_;
    QWidget* tab_ = nullptr;
    SettingsTab shown_ = SettingsTab::general;
};

}  // namespace lorvane
