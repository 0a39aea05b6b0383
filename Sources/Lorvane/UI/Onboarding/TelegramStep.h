#pragma once

#include "Lorvane/UI/Onboarding/OnboardingServices.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lorvane {

class AppModel;
class TelegramCandidatePage;
class TelegramCheckingPage;
class TelegramFailurePage;
class TelegramTokenForm;
class TelegramWaitingPage;
struct TelegramBotState;
struct TelegramRequest;

// The first-run page that connects the Telegram bot: the token form, the
// check of the token, the wait for the owner's first message, the candidate
// who wrote, and the failed login. Which of them shows follows the model's
// copy of the bot on every change; the page keeps only the typed token (in
// the form's field), whether a confirmed owner's test message is on its way
// and how it failed, and whether the last token could not be written. Every
// way out asks `advance` for the closing step.
class TelegramStep : public QWidget {
    Q_OBJECT

public:
    enum class Page { tokenForm, checking, waiting, candidate, failure };

    // The sub-page for the bot's state and its waiting chats.
    static Page pageFor(const TelegramBotState& state, bool hasPending);

    TelegramStep(AppModel& model, OnboardingServices services, std::function<void(int64_t)> advance,
                 QWidget* parent = nullptr);

    Page page() const { return page_; }
    TelegramTokenForm* tokenForm() const { return tokenForm_; }
    TelegramCheckingPage* checkingPage() const { return checking_; }
    TelegramWaitingPage* waitingPage() const { return waiting_; }
    TelegramCandidatePage* candidatePage() const { return candidate_; }
    TelegramFailurePage* failurePage() const { return failure_; }
    bool isChecking() const { return isChecking_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void connectBot();
    void confirmOwner(int64_t chatID);
    void decline(int64_t chatID);
    void retry();
    void skipAndDisable();
    void finish();
    // Shows the sub-page for the model's bot, in today's language.
    void redraw();

    AppModel& model_;
    OnboardingServices services_;
    std::function<void(int64_t)> advance_;
    Page page_ = Page::tokenForm;
    bool isChecking_ = false;
    std::optional<std::string> sendFailure_;
    bool tokenNotSaved_ = false;

    TelegramTokenForm* tokenForm_;
    TelegramCheckingPage* checking_;
    TelegramWaitingPage* waiting_;
    TelegramCandidatePage* candidate_;
    TelegramFailurePage* failure_;
};

}  // namespace lorvane
