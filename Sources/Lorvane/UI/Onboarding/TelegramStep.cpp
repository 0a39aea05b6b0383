/*
 * Chooses and fills one of five sub-pages from the model's bot state and pending chats. Model
 * signals and language changes all funnel into redraw, which asks pageFor for the page, presents
 * only that one and shows it alone. Handlers act on the bot through services_, refresh the model
 * and redraw. Confirming also starts a test message whose callback may advance the flow.
 */
#include "Lorvane/UI/Onboarding/TelegramStep.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/TelegramConnection.h"
#include "Lorvane/UI/Onboarding/OnboardingPage.h"
#include "Lorvane/UI/Onboarding/OnboardingStep.h"
#include "Lorvane/UI/Onboarding/TelegramCandidatePage.h"
#include "Lorvane/UI/Onboarding/TelegramCheckingPage.h"
#include "Lorvane/UI/Onboarding/TelegramFailurePage.h"
#include "Lorvane/UI/Onboarding/TelegramTokenForm.h"
#include "Lorvane/UI/Onboarding/TelegramWaitingPage.h"
#include "Lorvane/UI/Widgets/LPTextField.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Telegram/TelegramBot.h"

#include <QPointer>
#include <QVBoxLayout>

namespace lorvane {

// Running splits on whether any chat is waiting: with one, the candidate page; without, the
// waiting page. Stopped and conflict both fall back to the token form.
TelegramStep::Page TelegramStep::pageFor(const TelegramBotState& state, bool hasPending) {
    switch (state.kind) {
        case TelegramBotState::Kind::running: return hasPending ? Page::candidate : Page::waiting;
        case TelegramBotState::Kind::failed: return Page::failure;
        case TelegramBotState::Kind::connecting: return Page::checking;
        case TelegramBotState::Kind::stopped:
        case TelegramBotState::Kind::conflict: return Page::tokenForm;
    }
    // Reached only for a kind outside the listed enumerators, with the token form as fallback.
    return Page::tokenForm;
}

TelegramStep::TelegramStep(AppModel& model, OnboardingServices services, std::function<void(int64_t)> advance,
                           QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(services),
      advance_(std::move(advance)),
      tokenForm_(new TelegramTokenForm),
      checking_(new TelegramCheckingPage),
      waiting_(new TelegramWaitingPage),
      candidate_(new TelegramCandidatePage),
      failure_(new TelegramFailurePage) {
    setObjectName(QStringLiteral("TelegramStep"));
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // One sub-page shows at a time; the hidden ones take no room.
    for (QWidget* page :
         {static_cast<QWidget*>(tokenForm_), static_cast<QWidget*>(checking_), static_cast<QWidget*>(waiting_),
          static_cast<QWidget*>(candidate_), static_cast<QWidget*>(failure_)}) {
        // Hidden now so none shows before the redraw at the end of the constructor picks one.
        page->hide();
        stack->addWidget(page);
    }
    frameColumn(this, column, stepColumnWidth, stepSideInset);

    connect(tokenForm_, &TelegramTokenForm::connectClicked, this, &TelegramStep::connectBot);
    connect(tokenForm_, &TelegramTokenForm::skipClicked, this, &TelegramStep::finish);
    connect(waiting_, &TelegramWaitingPage::skipClicked, this, &TelegramStep::finish);
    connect(candidate_, &TelegramCandidatePage::confirmClicked, this, [this] {
        // Reads the front of the pending list at click time, the same entry redraw put on the
        // candidate page; the empty check covers a list that emptied since.
        if (!model_.telegramPending().empty()) confirmOwner(model_.telegramPending().front().id);
    });
    connect(candidate_, &TelegramCandidatePage::declineClicked, this, [this] {
        if (!model_.telegramPending().empty()) decline(model_.telegramPending().front().id);
    });
    connect(failure_, &TelegramFailurePage::retryClicked, this, &TelegramStep::retry);
    connect(failure_, &TelegramFailurePage::skipClicked, this, &TelegramStep::skipAndDisable);
    connect(&model_, &AppModel::telegramStateChanged, this, &TelegramStep::redraw);
    connect(&model_, &AppModel::telegramPendingChanged, this, &TelegramStep::redraw);
    connect(&model_.services().localizer, &Localizer::languageChanged, this, &TelegramStep::redraw);
    redraw();
}

void TelegramStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Pulls the bot's state into the model on every showing, then redraws even if nothing changed.
    model_.refreshTelegram();
    redraw();
}

void TelegramStep::connectBot() {
    LPTextField* field = tokenForm_->field();
    // connectTelegramBot reports whether the token was kept. When it returns false, tokenNotSaved_
    // becomes true, and the token form shows it as its error line on the next redraw.
    tokenNotSaved_ = !connectTelegramBot(services_.settings, services_.bot, model_, field->text().toStdString());
    // A token that could not be kept stays in the field for another try.
    if (!tokenNotSaved_) field->clear();
    redraw();
}

void TelegramStep::confirmOwner(int64_t chatID) {
    services_.bot.makeOwner(chatID);
    model_.refreshTelegram();
    // Set before redraw so the candidate page shows the send in progress; the previous failure is
    // cleared for the new attempt.
    isChecking_ = true;
    sendFailure_.reset();
    redraw();
    // The send outlives the page, and may end after the flow has moved on: it
    // touches the page only while the page exists, and moves the flow only
    // while the flow still stands at this step.
    QPointer<TelegramStep> page(this);
    Settings& settings = services_.settings;
    // advance is copied into the callback and settings is used directly, so neither reaches
    // through page. On success the flow moves only if settings still say the telegram step. A
    // failure keeps the flow here, with its text on the page.
    services_.bot.sendTestMessage([page, &settings, advance = advance_](std::optional<TelegramError> error) {
        if (page) {
            page->isChecking_ = false;
            if (error) page->sendFailure_ = error->what();
            page->redraw();
        }
        if (!error && settings.onboardingStep() == rawValue(OnboardingStep::telegram) && advance)
            advance(rawValue(OnboardingStep::ready));
    });
}

void TelegramStep::decline(int64_t chatID) {
    services_.bot.deny(chatID);
    model_.refreshTelegram();
    redraw();
}

void TelegramStep::retry() {
    // Once the refreshed state reads stopped, pageFor maps it back to the token form for a new
    // try.
    services_.bot.stop();
    model_.refreshTelegram();
    redraw();
}

void TelegramStep::skipAndDisable() {
    // Unlike the plain skips, this one disconnects the bot first.
    disconnectTelegramBot(services_.settings, services_.bot, model_);
    finish();
}

void TelegramStep::finish() {
    // An empty advance_ turns every way out into a no-op.
    if (advance_) advance_(rawValue(OnboardingStep::ready));
}

void TelegramStep::redraw() {
    const Localizer& localizer = model_.services().localizer;
    const TelegramBotState& state = model_.telegramState();
    const std::vector<TelegramRequest>& pending = model_.telegramPending();
    page_ = pageFor(state, !pending.empty());
    // Only the chosen sub-page is presented; the others keep their last texts until chosen again.
    // The candidate branch may read pending.front() because pageFor returns candidate only for a
    // non-empty list.
    switch (page_) {
        case Page::tokenForm: tokenForm_->present(localizer, tokenNotSaved_); break;
        case Page::checking: checking_->present(localizer); break;
        case Page::waiting: waiting_->present(localizer, QString::fromStdString(state.payload)); break;
        case Page::candidate:
            candidate_->present(localizer, {.name = pending.front().name,
                                            .chatID = pending.front().id,
                                            .isChecking = isChecking_,
                                            .sendFailure = sendFailure_});
            break;
        case Page::failure: failure_->present(localizer, state.payload); break;
    }
    tokenForm_->setVisible(page_ == Page::tokenForm);
    checking_->setVisible(page_ == Page::checking);
    waiting_->setVisible(page_ == Page::waiting);
    candidate_->setVisible(page_ == Page::candidate);
    failure_->setVisible(page_ == Page::failure);
}

}  // namespace lorvane
