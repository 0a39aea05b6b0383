/*
 * Shows the waiting page after the token is accepted: a badge naming the bot, instructions, an
 * Open Telegram button with the bot's link, a spinner line and a quiet Skip. present stores the
 * raw user name for the link and shows the demo-masked form in the badge and the link text.
 * openBot builds the link from the stored raw name, so the opened address can differ from the
 * displayed one. Badge is a custom-painted capsule sized from its text.
 */
#include "Lorvane/UI/Onboarding/TelegramWaitingPage.h"

#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Onboarding/OnboardingTexts.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPSpinner.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace lorvane {

namespace {

// Shared by the opened link and the shown link text, so both name the same host.
const QString linkHost = QStringLiteral("t.me");

}  // namespace

QUrl telegramBotLink(const QString& userName) {
    // StrictMode makes a name that is not a valid URL part yield an invalid QUrl, which openBot
    // then declines to open.
    return QUrl(QStringLiteral("https://") + linkHost + QStringLiteral("/") + userName, QUrl::StrictMode);
}

// "Token accepted · bot @name" after an accent dot, on a pale capsule.
class TelegramWaitingPage::Badge : public QWidget {
public:
    Badge() {
        setFont(LP::font(12.5));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setText(const QString& text) {
        text_ = text;
        // The size hint depends on the text, so the layout must be told before repainting.
        updateGeometry();
        update();
    }
    const QString& text() const { return text_; }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // Example: text advancing 150.4 px gives 13 + 7 + 9 + 150.4 + 13 = 192.4, rounded up to
        // 193. A font height of 16.2 gives 17 + 2 × 5 = 27.
        const qreal width = horizontalPadding + dot + dotGap + metrics.horizontalAdvance(text_) + horizontalPadding;
        return {static_cast<int>(std::ceil(width)),
                static_cast<int>(std::ceil(metrics.height())) + 2 * verticalPadding};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape(rect());
        LP::fillCapsule(painter, shape, QColor(244, 241, 236));
        // A radius of half the height makes the outline follow the capsule's round ends.
        LP::drawInsideOutline(painter, shape, shape.height() / 2, LP::C::edgeToolbar);
        // The dot sits at the left padding, centred vertically; the text then starts after the dot
        // and the gap, at x = 13 + 7 + 9 = 29.
        const QRectF mark(horizontalPadding, (shape.height() - dot) / 2, dot, dot);
        painter.setPen(Qt::NoPen);
        painter.setBrush(LP::C::accent);
        painter.drawEllipse(mark);
        painter.setPen(LP::C::inkThird);
        painter.setFont(font());
        const QRectF text(mark.right() + dotGap, 0, shape.width() - mark.right() - dotGap, shape.height());
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
    }

private:
    static constexpr qreal horizontalPadding = 13;
    static constexpr int verticalPadding = 5;
    static constexpr qreal dot = 7;
    static constexpr qreal dotGap = 9;
    QString text_;
};

TelegramWaitingPage::TelegramWaitingPage(QWidget* parent)
    : QWidget(parent),
      badge_(new Badge),
      heading_(onboarding::heading()),
      lead_(onboarding::lead(14, LP::C::inkThird)),
      open_(new LPPrimaryButton(QString())),
      link_(new LPText(QString(), LP::font(13, LP::Weight::regular, LP::Design::monospaced), LP::C::inkFourth)),
      spinner_(new LPSpinner(LP::C::inkFourth, 14)),
      waiting_(onboarding::note(LP::C::inkFourth, 13)),
      skip_(new LPQuietButton(QString(), true, LP::C::inkThird)) {
    // Kept on one line so a long name doesn't wrap; the label takes the row's spare width.
    link_->setWrapping(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(badge_, 0, Qt::AlignLeft);
    column->addWidget(heading_);
    column->addWidget(lead_);

    auto* open = new QHBoxLayout;
    open->setSpacing(14);
    open->addWidget(open_, 0, Qt::AlignVCenter);
    open->addWidget(link_, 1, Qt::AlignVCenter);
    column->addLayout(open);

    auto* waiting = new QHBoxLayout;
    waiting->setSpacing(9);
    waiting->addWidget(spinner_, 0, Qt::AlignVCenter);
    waiting->addWidget(waiting_, 1, Qt::AlignVCenter);
    column->addLayout(waiting);
    column->addWidget(skip_, 0, Qt::AlignLeft);

    connect(open_, &QAbstractButton::clicked, this, &TelegramWaitingPage::openBot);
    connect(skip_, &QAbstractButton::clicked, this, &TelegramWaitingPage::skipClicked);
}

void TelegramWaitingPage::present(const Localizer& localizer, const QString& userName) {
    const auto tr = [&](const char* russian, const char* english) { return localizer.text(russian, english); };
    userName_ = userName;
    // The masked name is for display only; userName_ keeps the raw one for openBot.
    const QString shown = DemoMask::botUserName(userName);
    badge_->setText(tr("Токен принят · бот @", "Token accepted · bot @") + shown);
    heading_->setText(tr("Откройте бота и нажмите «Старт»", "Open the bot and press “Start”"));
    lead_->setText(
        tr("Так приложение узнает, что этот аккаунт — ваш, и сделает его владельцем. Всем остальным "
           "доступ придётся разрешать вручную.",
           "That’s how the app learns this account is yours and makes it the owner. Everyone else has to "
           "be approved by hand."));
    open_->setText(tr("Открыть Telegram", "Open Telegram"));
    link_->setText(linkHost + QStringLiteral("/") + shown);
    waiting_->setText(tr("Ждём сообщение от вас…", "Waiting for your message…"));
    skip_->setText(tr("Пропустить и настроить позже", "Skip and set this up later"));
}

QWidget* TelegramWaitingPage::badge() const { return badge_; }

QString TelegramWaitingPage::badgeText() const { return badge_->text(); }

void TelegramWaitingPage::openBot() {
    const QUrl link = telegramBotLink(userName_);
    // An invalid link is dropped without any message.
    if (link.isValid()) QDesktopServices::openUrl(link);
}

}  // namespace lorvane
