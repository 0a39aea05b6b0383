/*
 * Builds the general settings tab in one pass. Each control is made holding its current value from
 * the settings, laid out in captioned sections separated by dividers, and then wired so that a
 * user change calls the matching settings setter. Texts are set only in retext, which runs at the
 * end of the constructor and again whenever the localizer reports a language change. Preset
 * buttons fill the endpoint and model fields from the preset list, while the key block keeps its
 * own save path.
 */
#include "Lorvane/UI/Settings/SettingsGeneralTab.h"

#include "Lorvane/App/Desktop/ReadyNotifier.h"
#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Settings/LanguageModelKeyBlock.h"
#include "Lorvane/UI/Settings/SettingsSection.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPCaption.h"
#include "Lorvane/UI/Widgets/LPDivider.h"
#include "Lorvane/UI/Widgets/LPSegmented.h"
#include "Lorvane/UI/Widgets/LPSwitchRow.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Lorvane/UI/Widgets/LPTextField.h"
#include "LorvaneCore/Settings/LLMPreset.h"
#include "LorvaneCore/Settings/Settings.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// The picker's titles are the languages' own names, the same in both languages.
LPSegmented* makeLanguagePicker(InterfaceLanguage shown) {
    // Each choice carries an InterfaceLanguage value, which the selection handler turns back with
    // QVariant::value.
    return new LPSegmented({{QVariant::fromValue(InterfaceLanguage::russian), QStringLiteral("Русский")},
                            {QVariant::fromValue(InterfaceLanguage::english), QStringLiteral("English")}},
                           QVariant::fromValue(shown), true);
}

LPTextField* fieldWith(const std::string& text) {
    auto* field = new LPTextField(30);
    // Filled with the stored string as it is; an empty setting leaves the field empty.
    field->setText(QString::fromStdString(text));
    return field;
}

// Stores every change of the text, and the text once more on Return.
template <typename Store>
void commitEachChange(LPTextField* field, QObject* context, Store store) {
    // Each keystroke writes: typing "abc" stores "a", "ab", then "abc".
    QObject::connect(field, &QLineEdit::textChanged, context, [store](const QString& text) { store(text); });
    // Return repeats the current text, which textChanged has usually stored already.
    QObject::connect(field, &QLineEdit::returnPressed, context, [field, store] { store(field->text()); });
}

}  // namespace

SettingsGeneralTab::SettingsGeneralTab(AppModel& model, const SettingsServices& services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(services),
      languageCaption_(new LPCaption(QString())),
      language_(makeLanguagePicker(services.localizer.language())),
      recordingsCaption_(new LPCaption(QString())),
      recordingsText_(new LPText(QString(), LP::font(14), LP::C::inkBody, 8.4)),
      deleteCopies_(new LPSwitchRow(QString(), services.settings.deleteTemporaryCopies())),
      notify_(new LPSwitchRow(QString(), services.settings.notifyWhenReady())),
      modelCaption_(new LPCaption(QString())),
      modelState_(new LPText(QString(), LP::font(13), LP::C::inkThird)),
      configure_(new LPSecondaryButton(QString(), true)),
      summaryCaption_(new LPCaption(QString())),
      summarize_(new LPSwitchRow(QString(), services.settings.llmSummarize())),
      summaryText_(new LPText(QString(), LP::font(13), LP::C::inkThird, 7.8)),
      llmCaption_(new LPCaption(QString())),
      llmEnabled_(new LPSwitchRow(QString(), services.settings.llmEnabled())),
      endpointLabel_(fieldLabel()),
      endpoint_(fieldWith(services.settings.llmEndpoint())),
      llmModelLabel_(fieldLabel()),
      llmModel_(fieldWith(services.settings.llmModel())),
      key_(new LanguageModelKeyBlock(services.settings, services.localizer)) {
    QVBoxLayout* column = settingsTabColumn(this, 26);

    QVBoxLayout* language = addSettingsSection(column, languageCaption_, 12);
    language->addWidget(language_, 0, Qt::AlignLeft);

    QVBoxLayout* recordings = addSettingsSection(column, recordingsCaption_, 12);
    recordings->addWidget(recordingsText_);
    recordings->addWidget(deleteCopies_);
    recordings->addWidget(notify_);
    column->addWidget(new LPDivider);

    QVBoxLayout* speechModel = addSettingsSection(column, modelCaption_, 12);
    auto* modelRow = new QHBoxLayout;
    modelRow->setSpacing(12);
    auto* modelLines = new QVBoxLayout;
    modelLines->setSpacing(3);
    // The speech model's name is fixed text, not translated and not read from the settings.
    modelLines->addWidget(
        new LPText(QStringLiteral("Multilingual (Parakeet TDT v3)"), LP::font(14, LP::Weight::medium), LP::C::ink));
    modelLines->addWidget(modelState_);
    modelRow->addLayout(modelLines, 1);
    modelRow->addWidget(configure_, 0, Qt::AlignVCenter);
    speechModel->addLayout(modelRow);
    column->addWidget(new LPDivider);

    QVBoxLayout* summary = addSettingsSection(column, summaryCaption_, 12);
    summary->addWidget(summarize_);
    summary->addWidget(summaryText_);
    column->addWidget(new LPDivider);

    QVBoxLayout* llm = addSettingsSection(column, llmCaption_, 12);
    llm->addWidget(llmEnabled_);
    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(10);
    // One button per entry of LLMPreset::all, in its order, so presets_[i] matches
    // LLMPreset::all[i]; retext and choosePreset rely on that.
    for (size_t index = 0; index < LLMPreset::all.size(); ++index) {
        auto* button = new LPQuietButton(QString(), false, LP::C::inkThird);
        // index is captured by value, so each button keeps its own preset.
        connect(button, &QAbstractButton::clicked, this, [this, index] { choosePreset(index); });
        presets_.push_back(button);
        presetRow->addWidget(button);
    }
    presetRow->addStretch();
    llm->addLayout(presetRow);
    addLabelled(llm, endpointLabel_)->addWidget(endpoint_);
    addLabelled(llm, llmModelLabel_)->addWidget(llmModel_);
    llm->addWidget(key_);
    column->addStretch();

    // Every control got its value above, before these connections: making the tab writes nothing.
    connect(language_, &LPSegmented::selectionWritten, this,
            [this](const QVariant& chosen) { services_.localizer.setLanguage(chosen.value<InterfaceLanguage>()); });
    // The language goes through the localizer just above; the remaining controls write straight to
    // the settings through this reference.
    Settings& settings = services_.settings;
    connect(deleteCopies_, &LPSwitchRow::toggled, this,
            [&settings](bool on) { settings.setDeleteTemporaryCopies(on); });
    // Turning notices on stores the choice and, when a ready notifier is configured, asks for
    // permission; turning them off only stores.
    connect(notify_, &LPSwitchRow::toggled, this, [this](bool on) {
        services_.settings.setNotifyWhenReady(on);
        if (on && services_.readyNotifier) services_.readyNotifier->requestPermission();
    });
    // Configure writes no setting: it asks the model to switch the settings screen to the
    // recognition tab.
    connect(configure_, &QAbstractButton::clicked, this, [this] { model_.setSettingsTab(SettingsTab::recognition); });
    connect(summarize_, &LPSwitchRow::toggled, this, [&settings](bool on) { settings.setLLMSummarize(on); });
    connect(llmEnabled_, &LPSwitchRow::toggled, this, [&settings](bool on) { settings.setLLMEnabled(on); });
    commitEachChange(endpoint_, this,
                     [&settings](const QString& text) { settings.setLLMEndpoint(text.toStdString()); });
    commitEachChange(llmModel_, this, [&settings](const QString& text) { settings.setLLMModel(text.toStdString()); });
    // Connected once everything is built, so retext can reach every control; the direct call below
    // sets the first texts.
    connect(&services_.localizer, &Localizer::languageChanged, this, &SettingsGeneralTab::retext);
    retext();
}

void SettingsGeneralTab::choosePreset(size_t index) {
    // index comes from the constructor's loop, so it is always within LLMPreset::all.
    const LLMPreset& preset = LLMPreset::all[index];
    // The fields' own change handlers store each value too; the stores below repeat them, harmlessly.
    endpoint_->setText(QString::fromStdString(preset.endpoint));
    llmModel_->setText(QString::fromStdString(preset.model));
    services_.settings.setLLMEndpoint(preset.endpoint);
    services_.settings.setLLMModel(preset.model);
}

void SettingsGeneralTab::retext() {
    const Localizer& localizer = services_.localizer;
    const auto tr = [&](const char* russian, const char* english) { return localizer.text(russian, english); };
    // The picker is set to the localizer's language, so it matches a change made elsewhere.
    language_->setSelection(QVariant::fromValue(localizer.language()));
    languageCaption_->setCaption(tr("Язык интерфейса", "Interface language"));
    recordingsCaption_->setCaption(tr("Исходные записи", "Source recordings"));
    recordingsText_->setText(tr("Файлы остаются там, где лежали. Приложение запоминает путь и не делает копий.",
                                "Files stay where they are. The app remembers the path and makes no copies."));
    deleteCopies_->setTitle(
        tr("Удалять временные копии сразу после расшифровки", "Delete temporary copies right after transcription"));
    notify_->setTitle(tr("Показывать уведомление, когда текст готов", "Notify me when the text is ready"));
    modelCaption_->setCaption(tr("Модель", "Model"));
    modelState_->setText(
        tr("Скачивается один раз, дальше работает без интернета", "Downloaded once, then works without the internet"));
    configure_->setText(tr("Настроить…", "Configure…"));
    summaryCaption_->setCaption(tr("Конспект", "Summary"));
    summarize_->setTitle(tr("Собирать конспект после каждой расшифровки", "Build a summary after every transcription"));
    summaryText_->setText(tr("Для конспекта текст отправляется в языковую модель. Аудио не отправляется никогда.",
                             "The text is sent to a language model to build the summary. Audio is never sent."));
    llmCaption_->setCaption(tr("Языковая модель", "Language model"));
    llmEnabled_->setTitle(tr("Разрешить обращения к языковой модели", "Allow requests to the language model"));
    for (size_t index = 0; index < presets_.size(); ++index) {
        const LLMPreset& preset = LLMPreset::all[index];
        // A preset's title stays untranslated; only the marker appended to a local preset, "
        // (local)" or " (локально)", follows the language.
        presets_[index]->setText(QString::fromStdString(preset.title) +
                                 (preset.runsLocally ? tr(" (локально)", " (local)") : QString()));
    }
    endpointLabel_->setText(tr("Адрес", "Endpoint"));
    llmModelLabel_->setText(tr("Модель", "Model"));
    // The key block has no language connection of its own, so its strings change only through this
    // call.
    key_->retext();
}

}  // namespace lorvane
