#pragma once

#include "Lorvane/UI/Settings/SettingsServices.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace lorvane {

class AppModel;
class LPCaption;
class LPSpinner;
class LPSwitchRow;
class LPText;
class LPTextField;
class TelegramStatusBanner;

// The Telegram tab of the settings: the bot's status, the token and Connect,
// the test message to the owner, the chats waiting for approval, the allowed
// chats with the owner mark, and what the bot sends back. The bot's state and
// waiting chats come from the model; everything else is read from the settings
// whenever the tab redraws, which it does after each of its own actions, on
// the model's Telegram signals and on a change of language. A stored token is
// never put into the field.
class SettingsTelegramTab : public QWidget {
    Q_OBJECT

public:
    SettingsTelegramTab(AppModel& model, const SettingsServices& services, QWidget* parent = nullptr);

    // The outcome of the last test message.
    struct CheckResult {
        QString text;
        bool isGood = false;
    };

    TelegramStatusBanner* banner() const { return banner_; }
    LPTextField* tokenField() const { return tokenField_; }
    QAbstractButton* showTokenButton() const { return showToken_; }
    QAbstractButton* connectButton() const { return connect_; }
    // The line under the token row when the secrets file could not be written.
    LPText* tokenError() const { return tokenError_; }
    QAbstractButton* testButton() const { return testButton_; }
    LPSpinner* testSpinner() const { return testSpinner_; }
    LPText* testResult() const { return testResult_; }
    LPText* ownerNote() const { return ownerNote_; }
    // Null while no chat waits.
    QWidget* pendingSection() const { return pendingSection_; }
    LPSwitchRow* replySummarySwitch() const { return replySummary_; }
    LPSwitchRow* replyFullTextSwitch() const { return replyFullText_; }
    bool isChecking() const { return isChecking_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Stores the typed token (unless a retry finds the field empty), then
    // restarts the bot with it.
    void connectBot(bool retry);
    void disconnectBot();
    void checkConnection();
    void removeChat(int64_t chatID);
    // What depends on the bot and the stored chats.
    void redraw();
    void redrawPending();
    void redrawAllowed();
    void redrawCheck();
    void retext();
    void showTokenAs(bool clear);

    AppModel& model_;
    SettingsServices services_;
    bool showsToken_ = false;
    bool isChecking_ = false;
    std::optional<CheckResult> checkResult_;

    TelegramStatusBanner* banner_;
    LPCaption* tokenCaption_;
    LPTextField* tokenField_;
    QAbstractButton* showToken_;
    QAbstractButton* connect_;
    LPText* tokenError_;
    LPText* tokenNote_;
    LPCaption* checkCaption_;
    QAbstractButton* testButton_;
    LPSpinner* testSpinner_;
    LPText* testResult_;
    LPText* ownerNote_;
    QVBoxLayout* pendingSlot_;
    QWidget* pendingSection_ = nullptr;
    LPCaption* allowedCaption_;
    QVBoxLayout* allowedSlot_;
    QWidget* allowedContent_ = nullptr;
    LPCaption* replyCaption_;
    LPSwitchRow* replySummary_;
    LPSwitchRow* replyFullText_;
};

}  // namespace lorvane
