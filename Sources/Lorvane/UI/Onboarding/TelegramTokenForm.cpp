/*
 * Builds the token entry form. It has a heading and a lead, then a column of label, field, hint
 * and error line, then Connect, Skip and a note on one row. The constructor only lays out and
 * wires the widgets; every text arrives through present, which the owning step calls on each
 * redraw. Connect and Skip are forwarded as the form's own signals, and the typed token stays in
 * the field for the owner to read.
 */
#include "Lorvane/UI/Onboarding/TelegramTokenForm.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Onboarding/OnboardingTexts.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "Lorvane/UI/Widgets/LPTextField.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lorvane {

TelegramTokenForm::TelegramTokenForm(QWidget* parent)
    : QWidget(parent),
      heading_(onboarding::heading()),
      lead_(onboarding::lead(14, LP::C::inkThird)),
      label_(onboarding::note(LP::C::inkThird)),
      field_(new LPTextField(32)),
      hint_(onboarding::note(LP::C::inkFourth)),
      error_(onboarding::note(LP::C::error)),
      connect_(new LPPrimaryButton(QString())),
      skip_(new LPSecondaryButton(QString())),
      note_(onboarding::note(LP::C::inkFourth)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(heading_);
    column->addWidget(lead_);

    auto* token = new QVBoxLayout;
    token->setSpacing(7);
    token->addWidget(label_);
    token->addWidget(field_);
    token->addWidget(hint_);
    token->addWidget(error_);
    column->addLayout(token);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(connect_, 0, Qt::AlignVCenter);
    buttons->addWidget(skip_, 0, Qt::AlignVCenter);
    // The note takes the row's spare width.
    buttons->addWidget(note_, 1, Qt::AlignVCenter);
    column->addLayout(buttons);

    // Only a display hint; an empty field still reads as empty text.
    field_->setPlaceholderText(QStringLiteral("123456789:AA…"));
    // Hidden until present learns that the last token could not be written.
    error_->hide();
    // Starts disabled because the field starts empty. The textChanged handler then enables it for
    // any non-empty text, spaces included.
    connect_->setEnabled(false);
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { connect_->setEnabled(!text.isEmpty()); });
    connect(connect_, &QAbstractButton::clicked, this, &TelegramTokenForm::connectClicked);
    connect(skip_, &QAbstractButton::clicked, this, &TelegramTokenForm::skipClicked);
}

void TelegramTokenForm::present(const Localizer& localizer, bool tokenNotSaved) {
    const auto tr = [&](const char* russian, const char* english) { return localizer.text(russian, english); };
    heading_->setText(tr("Присылать записи в Telegram?", "Send recordings through Telegram?"));
    lead_->setText(
        tr("Отправляете боту голосовое — он возвращает конспект. Расшифровка всё равно идёт на этом "
           "компьютере, приложение должно быть запущено.",
           "Send the bot a voice message and it sends back a summary. The transcription still happens on "
           "this computer, so the app has to be running."));
    label_->setText(tr("Токен от @BotFather", "Token from @BotFather"));
    hint_->setText(tr("Напишите @BotFather команду /newbot и вставьте сюда то, что он пришлёт.",
                      "Send @BotFather the /newbot command and paste what it replies here."));
    error_->setText(tr("Не удалось записать файл секретов — токен не сохранён.",
                       "Couldn’t write the secrets file — the token isn’t saved."));
    // Every text is reset on each call, but the error line shows only while tokenNotSaved holds;
    // passing false hides it again.
    error_->setVisible(tokenNotSaved);
    connect_->setText(tr("Подключить", "Connect"));
    skip_->setText(tr("Пропустить", "Skip"));
    note_->setText(tr("Можно подключить потом в настройках", "You can connect it later in the settings"));
}

}  // namespace lorvane
