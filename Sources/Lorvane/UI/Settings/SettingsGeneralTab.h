#pragma once

#include "Lorvane/UI/Settings/SettingsServices.h"

#include <QWidget>
#include <vector>

class QAbstractButton;

namespace lorvane {

class AppModel;
class LanguageModelKeyBlock;
class LPCaption;
class LPSegmented;
class LPSwitchRow;
class LPText;
class LPTextField;

// The general tab of the settings: the interface language, what happens to
// source recordings, the speech model with a way to its settings, the summary
// switch and the language-model connection (switch, presets, endpoint, model
// and key). The values are read from the settings once, when the tab is made;
// each change the user makes is written back at once, and only then.
class SettingsGeneralTab : public QWidget {
    Q_OBJECT

public:
    SettingsGeneralTab(AppModel& model, const SettingsServices& services, QWidget* parent = nullptr);

    LPSegmented* languagePicker() const { return language_; }
    LPSwitchRow* deleteCopiesSwitch() const { return deleteCopies_; }
    LPSwitchRow* notifySwitch() const { return notify_; }
    QAbstractButton* configureButton() const { return configure_; }
    LPSwitchRow* summarySwitch() const { return summarize_; }
    LPSwitchRow* languageModelSwitch() const { return llmEnabled_; }
    // One per preset, in the presets' order.
    const std::vector<QAbstractButton*>& presetButtons() const { return presets_; }
    LPTextField* endpointField() const { return endpoint_; }
    LPTextField* modelField() const { return llmModel_; }
    LanguageModelKeyBlock* keyBlock() const { return key_; }

private:
    void choosePreset(size_t index);
    void retext();

    AppModel& model_;
    SettingsServices services_;

    LPCaption* languageCaption_;
    LPSegmented* language_;
    LPCaption* recordingsCaption_;
    LPText* recordingsText_;
    LPSwitchRow* deleteCopies_;
    LPSwitchRow* notify_;
    LPCaption* modelCaption_;
    LPText* modelState_;
    QAbstractButton* configure_;
    LPCaption* summaryCaption_;
    LPSwitchRow* summarize_;
    LPText* summaryText_;
    LPCaption* llmCaption_;
    LPSwitchRow* llmEnabled_;
    std::vector<QAbstractButton*> presets_;
    LPText* endpointLabel_;
    LPTextField* endpoint_;
    LPText* llmModelLabel_;
    LPTextField* llmModel_;
    LanguageModelKeyBlock* key_;
};

}  // namespace lorvane
