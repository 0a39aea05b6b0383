/*
 * Shows why the bot's login failed, with Try again and Skip forwarded as the page's own signals.
 * present sorts the message with isNetworkFailure. A network failure gets a fixed explanation
 * naming the Bot API host; any other message is shown verbatim. Both branches set the heading, the
 * body and the body colour, so showing a different failure carries nothing over.
 */
#include "Lorvane/UI/Onboarding/TelegramFailurePage.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Onboarding/OnboardingTexts.h"
#include "Lorvane/UI/Onboarding/TelegramNetworkFailure.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Telegram/TelegramConfiguration.h"

#include <QHBoxLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// The host the bot talks to unless the settings name another.
QString botAPIHost() { return QUrl(QString::fromUtf8(TelegramConfiguration::defaultBaseURL)).host(); }

}  // namespace

TelegramFailurePage::TelegramFailurePage(QWidget* parent)
    : QWidget(parent),
      heading_(onboarding::heading()),
      body_(onboarding::lead(13.5, LP::C::inkThird)),
      retry_(new LPPrimaryButton(QString())),
      skip_(new LPSecondaryButton(QString())) {
    // Lets the failure text be selected and copied.
    body_->setSelectable(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(heading_);
    column->addWidget(body_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(retry_, 0, Qt::AlignVCenter);
    buttons->addWidget(skip_, 0, Qt::AlignVCenter);
    buttons->addStretch();
    column->addLayout(buttons);

    connect(retry_, &QAbstractButton::clicked, this, &TelegramFailurePage::retryClicked);
    connect(skip_, &QAbstractButton::clicked, this, &TelegramFailurePage::skipClicked);
}

void TelegramFailurePage::present(const Localizer& localizer, const std::string& message) {
    const auto tr = [&](const char* russian, const char* english) { return localizer.text(russian, english); };
    if (isNetworkFailure(message)) {
        heading_->setText(tr("До Telegram не достучаться", "Can’t reach Telegram"));
        body_->setText(
            tr("Дело не в токене: этот компьютер не может открыть ", "It isn’t the token: this computer can’t reach ") +
            botAPIHost() +
            tr(". Так бывает, когда провайдер закрывает Telegram — помогает VPN или прокси в настройках. Всё "
               "остальное работает и без него: записи можно перетаскивать в окно или открывать через «Открыть с "
               "помощью» в файловом менеджере, и расшифровка идёт прямо на этом компьютере.",
               ". That happens when a provider blocks Telegram — a VPN or the proxy in settings fixes it. Everything "
               "else works without it: drag recordings into the window or use Open With in the file manager, and "
               "transcription runs right on this computer."));
        // The two branches use different inks, and each sets its own, so a switch between branches
        // always restores the right one.
        body_->setTextColour(LP::C::inkBody);
    } else {
        heading_->setText(tr("Не вышло подключиться", "Couldn’t connect"));
        // Messages that are not network failures are shown untranslated, in whatever language the
        // bot wrote them.
        body_->setText(QString::fromStdString(message));
        body_->setTextColour(LP::C::inkThird);
    }
    // Button texts are set on every call, so a language change relabels them.
    retry_->setText(tr("Попробовать снова", "Try again"));
    skip_->setText(tr("Пропустить — настрою позже", "Skip — I’ll set it up later"));
}

}  // namespace lorvane
