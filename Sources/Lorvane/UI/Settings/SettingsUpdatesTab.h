#pragma once

#include "Lorvane/UI/Settings/SettingsServices.h"

#include <QWidget>

class QAbstractButton;

namespace lorvane {

class AppModel;
class LPCaption;
class LPCard;
class LPDivider;
class LPSpinner;
class LPSwitchRow;
class LPText;

// The updates tab of the settings: the running version and what the updater
// last found, a check by hand, the offered update, the automatic checks, the
// skipped versions and how updating works. The coordinator and the settings
// are read whenever the tab redraws: on its own actions, on the model's update
// signals and on a change of language.
class SettingsUpdatesTab : public QWidget {
    Q_OBJECT

public:
    SettingsUpdatesTab(AppModel& model, const SettingsServices& services, QWidget* parent = nullptr);

    // A manual check; the check button gives way to a spinner until it ends.
    void checkNow();
    bool isChecking() const { return checking_; }

    LPText* versionLine() const { return version_; }
    LPText* stateLine() const { return state_; }
    QAbstractButton* checkButton() const { return checkButton_; }
    LPSpinner* checkSpinner() const { return checkSpinner_; }
    // Shown only while an update is offered.
    LPCard* offer() const { return offer_; }
    LPText* offerText() const { return offerText_; }
    QAbstractButton* updateButton() const { return updateButton_; }
    LPSwitchRow* automaticSwitch() const { return automatic_; }
    // The skipped versions with their divider, shown only for a non-empty list.
    QWidget* skippedSection() const { return skippedSection_; }
    LPText* skippedList() const { return skippedList_; }
    QAbstractButton* showAgainButton() const { return showAgain_; }

private:
    void redraw();
    void retext();
    QString stateText() const;

    AppModel& model_;
    SettingsServices services_;
    // A check started here runs; the first of two overlapping checks to end clears it.
    bool checking_ = false;

    LPCaption* versionCaption_;
    LPText* version_;
    LPText* state_;
    QAbstractButton* checkButton_;
    LPSpinner* checkSpinner_;
    LPCard* offer_;
    LPText* offerText_;
    QAbstractButton* updateButton_;
    LPCaption* automaticCaption_;
    LPSwitchRow* automatic_;
    QWidget* skippedSection_;
    LPCaption* skippedCaption_;
    LPText* skippedList_;
    QAbstractButton* showAgain_;
    LPCaption* explanationCaption_;
    LPText* explanation_;
};

}  // namespace lorvane
