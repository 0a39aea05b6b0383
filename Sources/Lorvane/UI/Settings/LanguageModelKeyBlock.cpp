/*
 * Lets the user store the language model's key without ever reading it back. Every edit of the
 * field runs redraw, and the button runs save. redraw works out the placeholder and the button
 * from whether the settings report a stored key and whether this block has saved once. retext sets
 * every string and then redraws.
 */
#include "Lorvane/UI/Settings/LanguageModelKeyBlock.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Settings/SettingsSection.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Lorvane/UI/Widgets/LPTextField.h"
#include "LorvaneCore/Settings/Settings.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lorvane {

LanguageModelKeyBlock::LanguageModelKeyBlock(Settings& settings, Localizer& localizer, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      localizer_(localizer),
      label_(fieldLabel()),
      field_(new LPTextField(30)),
      save_(new LPSecondaryButton(QString(), true)),
      error_(new LPText(QString(), LP::font(12.5), LP::C::error)),
      note_(new LPText(QString(), LP::font(12.5), LP::C::inkFourth)) {
    field_->setEchoMode(QLineEdit::Password);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QVBoxLayout* labelled = addLabelled(column, label_);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(field_, 1, Qt::AlignVCenter);
    row->addWidget(save_, 0, Qt::AlignVCenter);
    labelled->addLayout(row);
    column->addWidget(error_);
    column->addWidget(note_);
    error_->hide();

    // Return in the field saves nothing: only the button does.
    connect(field_, &QLineEdit::textChanged, this, &LanguageModelKeyBlock::redraw);
    connect(save_, &QAbstractButton::clicked, this, &LanguageModelKeyBlock::save);
    retext();
}

void LanguageModelKeyBlock::save() {
    const QString typed = field_->text();
    // An empty field stores nothing; redraw keeps the button disabled in that case anyway.
    if (typed.isEmpty()) return;
    if (!settings_.setLLMAPIKey(typed.toStdString())) {
        // The key would be gone at the next start: say so, and keep it for another try.
        saved_ = false;
        error_->show();
        redraw();
        return;
    }
    error_->hide();
    saved_ = true;
    // Clearing fires textChanged and so redraw, which disables the button; the redraw below then
    // updates the button's text to Saved.
    field_->clear();
    redraw();
}

void LanguageModelKeyBlock::redraw() {
    const bool stored = settings_.llmAPIKey().has_value();
    // Twelve bullets stand for any stored key, whatever its length, so the placeholder reveals
    // nothing about it.
    field_->setPlaceholderText(stored ? QString(12, QChar(0x2022)) : localizer_.text("не задан", "not set"));
    save_->setText(saved_ ? localizer_.text("Сохранён", "Saved") : localizer_.text("Сохранить", "Save"));
    // Enabled only while there is typed text, so after a successful save the button reads Saved
    // and stays disabled until something new is typed.
    save_->setEnabled(!field_->text().isEmpty());
}

void LanguageModelKeyBlock::retext() {
    label_->setText(localizer_.text("Ключ", "Key"));
    error_->setText(localizer_.text("Не удалось записать файл секретов — ключ не сохранён.",
                                    "Couldn’t write the secrets file — the key isn’t saved."));
    note_->setText(localizer_.text("Хранится в зашифрованном файле в папке данных приложения, не в файле настроек.",
                                   "Kept in an encrypted file in the app’s data folder, not in the settings file."));
    redraw();
}

}  // namespace lorvane
