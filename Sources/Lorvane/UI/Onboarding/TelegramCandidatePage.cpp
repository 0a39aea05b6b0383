/*
 * Builds the page that asks whether the chat that messaged the bot belongs to the user. It holds a
 * card with an avatar, name, id and time line, then a lead paragraph, confirm and decline buttons
 * with a spinner, a failure line and a footnote. The constructor only lays out widgets and
 * forwards button clicks as confirmClicked and declineClicked. present sets every text from the
 * localizer and state and sets the enabled and visible flags. Nothing here listens for language or
 * state changes, so the page changes only when present runs again.
 */
#include "Lorvane/UI/Onboarding/TelegramCandidatePage.h"

#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Onboarding/Initials.h"
#include "Lorvane/UI/Onboarding/OnboardingTexts.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPCard.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace lorvane {

// The chat's initials on a warm grey disc.
class TelegramCandidatePage::Avatar : public QWidget {
public:
    // The fixed size keeps the disc round, whatever room the card row offers.
    Avatar() {
        setFixedSize(diameter, diameter);
        setFont(LP::font(16, LP::Weight::semibold));
    }

    // update schedules a repaint so the new initials appear.
    void setInitials(const QString& initials) {
        initials_ = initials;
        update();
    }
    const QString& initials() const { return initials_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(228, 222, 211));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(LP::C::inkThird);
        painter.setFont(font());
        // The initials are drawn on a single centred line; text wider than the disc is not
        // wrapped.
        painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, initials_);
    }

private:
    static constexpr int diameter = 46;
    QString initials_;
};

namespace {

LPText* cardLine(const QFont& font, const QColor& colour) {
    auto* line = new LPText(QString(), font, colour);
    line->setWrapping(false);
    // A long name is elided rather than widening the page.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return line;
}

}  // namespace

TelegramCandidatePage::TelegramCandidatePage(QWidget* parent)
    : QWidget(parent),
      heading_(onboarding::heading()),
      card_(new LPCard(LP::C::paperWarm, LP::C::edgeStrong, 11)),
      avatar_(new Avatar),
      name_(cardLine(LP::font(15, LP::Weight::semibold), LP::C::ink)),
      id_(cardLine(LP::font(13), LP::C::inkThird)),
      sent_(cardLine(LP::font(12.5), LP::C::inkFourth)),
      lead_(onboarding::lead(13.5, LP::C::inkThird)),
      confirm_(new LPPrimaryButton(QString())),
      decline_(new LPSecondaryButton(QString())),
      spinner_(new LPSpinner(LP::C::inkThird)),
      failure_(onboarding::note(LP::C::error, 13)),
      footnote_(onboarding::note(LP::C::inkFourth)) {
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(name_);
    lines->addWidget(id_);
    lines->addWidget(sent_);
    auto* row = new QHBoxLayout(card_);
    // These margins set the padding between the card's edge and its avatar and lines.
    row->setContentsMargins(17, 15, 17, 15);
    row->setSpacing(14);
    row->addWidget(avatar_, 0, Qt::AlignVCenter);
    row->addLayout(lines, 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(heading_);
    column->addWidget(card_);
    column->addWidget(lead_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(confirm_, 0, Qt::AlignVCenter);
    buttons->addWidget(decline_, 0, Qt::AlignVCenter);
    buttons->addWidget(spinner_, 0, Qt::AlignVCenter);
    // The trailing stretch keeps the buttons and spinner on the left instead of spreading across
    // the row.
    buttons->addStretch();
    column->addLayout(buttons);
    column->addWidget(failure_);
    column->addWidget(footnote_);

    connect(confirm_, &QAbstractButton::clicked, this, &TelegramCandidatePage::confirmClicked);
    connect(decline_, &QAbstractButton::clicked, this, &TelegramCandidatePage::declineClicked);
}

void TelegramCandidatePage::present(const Localizer& localizer, const State& state) {
    const auto tr = [&](const char* russian, const char* english) { return localizer.text(russian, english); };
    heading_->setText(tr("Боту написали. Это вы?", "Someone messaged the bot. Is that you?"));
    // The first card of the page, so the first demo name.
    const QString name = DemoMask::peer(state.name, state.chatID, 0);
    name_->setText(name);
    // The initials come from the masked name, so the avatar always matches the name shown.
    avatar_->setInitials(QString::fromStdString(initials(name.toStdString())));
    // The id is masked with the same index 0 as the name, so both belong to the same first card.
    id_->setText(QStringLiteral("id ") + DemoMask::chatIdText(state.chatID, 0));
    sent_->setText(tr("Написал боту только что", "Messaged the bot just now"));
    lead_->setText(
        tr("Этот аккаунт станет владельцем: ему приходят конспекты, и только он решает, кому ещё можно "
           "присылать записи.",
           "This account becomes the owner: it receives the summaries, and it alone decides who else may "
           "send recordings."));
    confirm_->setText(tr("Да, это я", "Yes, that’s me"));
    decline_->setText(tr("Нет, ждать дальше", "No, keep waiting"));
    // While a check is running, both answers are disabled and the spinner is shown, so a second
    // answer cannot be sent during that time.
    confirm_->setEnabled(!state.isChecking);
    decline_->setEnabled(!state.isChecking);
    spinner_->setVisible(state.isChecking);
    // The failure text is set only when there is one; when the label is hidden it keeps its old
    // text, which is not seen.
    failure_->setVisible(state.sendFailure.has_value());
    if (state.sendFailure)
        failure_->setText(
            tr("Записал владельца, но сообщение не дошло: ", "Owner saved, but the message didn’t get through: ") +
            QString::fromStdString(*state.sendFailure));
    footnote_->setText(tr("Если это не вы — кто-то нашёл бота раньше. Отклоните и напишите сами.",
                          "If it isn’t you, someone found the bot first. Decline and message it yourself."));
}

// The avatar is returned as a plain QWidget, so callers do not depend on the private Avatar type.
QWidget* TelegramCandidatePage::avatar() const { return avatar_; }

// The text is read back from the avatar, so it reflects the last present call, or is empty before
// the first.
QString TelegramCandidatePage::initialsText() const { return avatar_->initials(); }

}  // namespace lorvane
