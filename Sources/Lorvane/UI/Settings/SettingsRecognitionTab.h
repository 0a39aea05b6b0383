#pragma once

#include "Lorvane/UI/Settings/SettingsServices.h"
#include "LorvaneCore/Diarization/DiarizationQuality.h"
#include "LorvaneCore/Shared/TranscriptionLanguage.h"

#include <QWidget>

class QComboBox;

namespace lorvane {

class AppModel;
class LPCaption;
class LPSegmented;
class LPSwitchRow;
class LPText;

// The recognition tab of the settings: the language of the recordings, telling
// speakers apart and how carefully, removing filler words and the readable
// version. It copies the five settings when it is made and writes each
// change of a control to its own setting at once; showing it, or a change of
// interface language, writes nothing. Settings changed elsewhere show the next
// time the tab is made.
class SettingsRecognitionTab : public QWidget {
    Q_OBJECT

public:
    // The model is taken as every tab takes it; this tab needs only the services.
    SettingsRecognitionTab(AppModel& model, const SettingsServices& services, QWidget* parent = nullptr);

    // Holds each language's raw value as its item data.
    QComboBox* languageMenu() const { return languageMenu_; }
    LPText* languageNote() const { return languageNote_; }
    LPSwitchRow* speakersSwitch() const { return speakers_; }
    // The quality choice and its paragraph, shown only while speakers are told apart.
    QWidget* speakerDetails() const { return speakerDetails_; }
    LPSegmented* qualityPicker() const { return qualityPicker_; }
    LPText* speakersNote() const { return speakersNote_; }
    // How much the speaker models take to download: the hub's listed size
    // once it is known (asked for when speakers are first on), an estimate
    // until then.
    LPText* speakerModelsNote() const { return speakerModelsNote_; }
    LPSwitchRow* fillersSwitch() const { return fillers_; }
    LPSwitchRow* polishSwitch() const { return polish_; }

private:
    void chooseLanguage(int index);
    void tellSpeakersApart(bool on);
    void chooseQuality(DiarizationQuality quality);
    void askSpeakerModelSize();
    void retext();

    Settings& settings_;
    Localizer& localizer_;
    TranscriptionLanguage language_;
    bool diarization_;
    DiarizationQuality quality_;
    std::function<std::optional<std::int64_t>()> speakerModelBytes_;
    bool speakerModelSizeAsked_ = false;
    std::optional<std::int64_t> listedSpeakerModelBytes_;

    LPCaption* languageCaption_;
    QComboBox* languageMenu_;
    LPText* languageNote_;
    LPCaption* speakersCaption_;
    LPSwitchRow* speakers_;
    QWidget* speakerDetails_;
    LPSegmented* qualityPicker_;
    LPText* speakersNote_;
    LPText* speakerModelsNote_;
    LPCaption* textCaption_;
    LPSwitchRow* fillers_;
    LPSwitchRow* polish_;
};

}  // namespace lorvane
