/*
 * Builds the recognition settings tab and ties each control to one stored setting. The constructor
 * copies the language, the speaker switch and its quality into fields and builds the three
 * sections. Only then does it connect the controls, so only a user's change reaches
 * chooseLanguage, tellSpeakersApart, chooseQuality or the two lambdas that write a setting. The
 * handlers compare against the copied field first, so choosing the value already held writes
 * nothing. retext sets every visible string and runs again on each language change, and again when
 * a background ask stores the speaker models' listed size.
 */
#include "Lorvane/UI/Settings/SettingsRecognitionTab.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Settings/SettingsSection.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPDivider.h"
#include "Lorvane/UI/Widgets/LPSegmented.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/TaskPool.h"

#include <QComboBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace lorvane {

namespace {

constexpr int languageMenuWidth = 300;
constexpr int qualityPickerWidth = 220;
// The two graphs of the speaker models, before the hub has said how large they are.
constexpr const char* speakerModelsEstimateRussian = "около 33 МБ";
constexpr const char* speakerModelsEstimateEnglish = "about 33 MB";

// Raw values are the strings kept as the menu's item data and the picker's segment values; the
// handlers turn them back with the matching FromRawValue call.
QString raw(TranscriptionLanguage language) { return QString::fromUtf8(rawValue(language)); }
QString raw(DiarizationQuality quality) { return QString::fromUtf8(rawValue(quality)); }

// Every note paragraph shares this font, colour and line spacing, and starts empty for retext to
// fill.
LPText* paragraph() { return new LPText(QString(), LP::font(13), LP::C::inkThird, 7.8); }

}  // namespace

// The controls are built from language_, diarization_ and quality_. The class declares those
// fields before the controls, so they are already read from settings_ when the controls are made;
// moving the fields after the controls would break that.
SettingsRecognitionTab::SettingsRecognitionTab(AppModel&, const SettingsServices& services, QWidget* parent)
    : QWidget(parent),
      settings_(services.settings),
      localizer_(services.localizer),
      language_(settings_.transcriptionLanguage()),
      diarization_(settings_.diarizationEnabled()),
      quality_(settings_.diarizationQuality()),
      speakerModelBytes_(services.speakerModelBytes),
      languageCaption_(new LPCaption(QString())),
      languageMenu_(new QComboBox),
      languageNote_(paragraph()),
      speakersCaption_(new LPCaption(QString())),
      speakers_(new LPSwitchRow(QString(), diarization_)),
      speakerDetails_(new QWidget),
      qualityPicker_(
          new LPSegmented({{raw(DiarizationQuality::fast), QString()}, {raw(DiarizationQuality::accurate), QString()}},
                          raw(quality_), true)),
      speakersNote_(paragraph()),
      speakerModelsNote_(paragraph()),
      textCaption_(new LPCaption(QString())),
      fillers_(new LPSwitchRow(QString(), settings_.removeFillerWords())),
      polish_(new LPSwitchRow(QString(), settings_.llmPolish(), QString())) {
    QVBoxLayout* column = settingsTabColumn(this, 26);

    QVBoxLayout* languageSection = addSettingsSection(column, languageCaption_, 12);
    languageMenu_->setFixedWidth(languageMenuWidth);
    languageMenu_->setFont(LP::font(13));
    // Items are added with empty titles in transcriptionLanguageMenuOrder; retext names them
    // later, and findData and chooseLanguage match on the raw value in each item's data.
    for (TranscriptionLanguage language : transcriptionLanguageMenuOrder())
        languageMenu_->addItem(QString(), raw(language));
    // findData gives -1 if the stored language is not in the menu order, which leaves the menu
    // with no selection.
    languageMenu_->setCurrentIndex(languageMenu_->findData(raw(language_)));
    languageSection->addWidget(languageMenu_, 0, Qt::AlignLeft);
    languageSection->addWidget(languageNote_);
    column->addWidget(new LPDivider);

    QVBoxLayout* speakersSection = addSettingsSection(column, speakersCaption_, 12);
    speakersSection->addWidget(speakers_);
    auto* details = new QVBoxLayout(speakerDetails_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(12);
    qualityPicker_->setSharedWidth(qualityPickerWidth);
    details->addWidget(qualityPicker_, 0, Qt::AlignLeft);
    details->addWidget(speakersNote_);
    details->addWidget(speakerModelsNote_);
    speakerDetails_->setVisible(diarization_);
    speakersSection->addWidget(speakerDetails_);
    column->addWidget(new LPDivider);

    QVBoxLayout* textSection = addSettingsSection(column, textCaption_, 12);
    textSection->addWidget(fillers_);
    textSection->addWidget(polish_);
    column->addStretch();

    // Every control holds its stored value before these connections, so
    // showing the tab writes nothing.
    connect(languageMenu_, &QComboBox::currentIndexChanged, this, &SettingsRecognitionTab::chooseLanguage);
    connect(speakers_, &LPSwitchRow::toggled, this, &SettingsRecognitionTab::tellSpeakersApart);
    // The picker reports its segment's raw value; a value that names no quality is ignored rather
    // than written.
    connect(qualityPicker_, &LPSegmented::selectionWritten, this, [this](const QVariant& value) {
        if (const auto quality = diarizationQualityFromRawValue(value.toString().toStdString()))
            chooseQuality(*quality);
    });
    connect(fillers_, &LPSwitchRow::toggled, this, [this](bool on) { settings_.setRemoveFillerWords(on); });
    connect(polish_, &LPSwitchRow::toggled, this, [this](bool on) { settings_.setLLMPolish(on); });
    connect(&localizer_, &Localizer::languageChanged, this, &SettingsRecognitionTab::retext);
    retext();
    // The size is asked for only while the details that show it are visible; with speakers off, it
    // is asked when they are first switched on.
    if (diarization_) askSpeakerModelSize();
}

// Reads the language back from the item's data, not its title, so the choice holds across
// retitling. An item with no matching language, or the language already held, writes nothing.
void SettingsRecognitionTab::chooseLanguage(int index) {
    const auto language = transcriptionLanguageFromRawValue(languageMenu_->itemData(index).toString().toStdString());
    if (!language || *language == language_) return;
    language_ = *language;
    settings_.setTranscriptionLanguage(language_);
}

void SettingsRecognitionTab::tellSpeakersApart(bool on) {
    diarization_ = on;
    settings_.setDiarizationEnabled(on);
    // Off keeps the chosen quality: on again shows it.
    speakerDetails_->setVisible(on);
    // After its first call, askSpeakerModelSize returns at once, so switching off and on again
    // starts no second ask.
    if (on) askSpeakerModelSize();
}

void SettingsRecognitionTab::askSpeakerModelSize() {
    // Asked once per tab; the answer is dropped if the tab has gone.
    if (speakerModelSizeAsked_ || !speakerModelBytes_) return;
    // The flag is set before the answer arrives and is never cleared, so a failed or empty answer
    // is not retried while this tab lives and the estimate stays.
    speakerModelSizeAsked_ = true;
    const QPointer<SettingsRecognitionTab> tab(this);
    // The task gets its own copy of the function and only the QPointer to the tab, which is read
    // on the main thread.
    platform::TaskPool::shared().post([ask = speakerModelBytes_, tab](std::stop_token) {
        std::optional<std::int64_t> bytes;
        try {
            bytes = ask();
        } catch (...) {}
        // Zero and negative sizes are dropped, so the later cast to an unsigned count in retext
        // only ever sees a positive value.
        if (!bytes || *bytes <= 0) return;
        platform::postToMain([tab, listed = *bytes] {
            // The QPointer is null once the tab has been deleted, for instance after the screen
            // switched to another tab; the answer is then dropped.
            if (!tab) return;
            tab->listedSpeakerModelBytes_ = listed;
            tab->retext();
        });
    });
}

void SettingsRecognitionTab::chooseQuality(DiarizationQuality quality) {
    // A click on the segment already chosen changes nothing.
    if (quality == quality_) return;
    quality_ = quality;
    settings_.setDiarizationQuality(quality);
}

void SettingsRecognitionTab::retext() {
    const auto tr = [this](const char* russian, const char* english) { return localizer_.text(russian, english); };
    languageCaption_->setCaption(tr("Язык записи", "Recording language"));
    {
        // The items keep their places and the selection; only their titles change.
        const QSignalBlocker quiet(languageMenu_);
        // The blocker keeps any signal the menu emits while it is retitled from reaching
        // chooseLanguage, so a change of interface language writes no setting.
        for (int index = 0; index < languageMenu_->count(); ++index) {
            const auto language =
                transcriptionLanguageFromRawValue(languageMenu_->itemData(index).toString().toStdString());
            if (language)
                languageMenu_->setItemText(
                    index, QString::fromStdString(transcriptionLanguageMenuTitle(*language, localizer_.language())));
        }
    }
    languageNote_->setText(
        tr("«Авто» — верный ответ почти всегда. Выбор языка запрещает декодеру чужой алфавит, и английские термины "
           "в русской речи выйдут кириллицей.",
           "“Auto” is almost always the right answer. Choosing a language forbids the decoder any other alphabet, "
           "and English terms in Russian speech come out spelled in Cyrillic."));
    speakersCaption_->setCaption(tr("Говорящие", "Speakers"));
    speakers_->setTitle(tr("Разделять говорящих", "Tell speakers apart"));
    // The titles follow the order the segments were made in: fast, then accurate.
    qualityPicker_->setTitles({tr("Быстро", "Fast"), tr("Точно", "Accurate")});
    speakersNote_->setText(
        tr("Разметка идёт после того, как готовы все тексты: модели работают по очереди, и разбор первой записи "
           "задержал бы остальные.",
           "Speakers are sorted out after every text is ready: the models run one job at a time, and doing the "
           "first recording would hold up the rest."));
    // Once askSpeakerModelSize has stored a listed size, it replaces the fixed estimate; both are
    // written in the interface language.
    const std::string size =
        listedSpeakerModelBytes_
            ? formattedByteCount(static_cast<std::uint64_t>(*listedSpeakerModelBytes_), localizer_.language())
            : localizedText(speakerModelsEstimateRussian, speakerModelsEstimateEnglish, localizer_.language());
    speakerModelsNote_->setText(
        tr("Для этого один раз скачиваются модели говорящих: ", "This downloads the speaker models once: ") +
        QString::fromStdString(size) + QStringLiteral("."));
    textCaption_->setCaption(tr("Текст", "Text"));
    fillers_->setTitle(tr("Убирать слова-паразиты", "Remove filler words"));
    polish_->setTitle(
        tr("Готовить читаемую версию языковой моделью", "Prepare a readable version with the language model"));
    polish_->setNote(
        tr("Дословный текст при этом не меняется: слова остаются теми же, таймкоды на месте, вернуться "
           "к сказанному можно всегда.",
           "The verbatim text stays untouched: the same words, the same timecodes, and you can always "
           "go back to what was said."));
}

}  // namespace lorvane
