#pragma once

#include "Lorvane/UI/Widgets/LPCard.h"
#include "LorvaneCore/Telegram/TelegramBotState.h"

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPSecondaryButton;
class LPText;

// The card at the top of the Telegram tab that says what the bot is doing: a
// dot, the text and, for a running or failed bot, a button. Its colours, text
// and button follow the bot's state alone; the texts follow the language in
// force when the state is set.
class TelegramStatusBanner : public LPCard {
    Q_OBJECT

public:
    explicit TelegramStatusBanner(Localizer& localizer, QWidget* parent = nullptr);

    void setState(const TelegramBotState& state);
    const TelegramBotState& state() const { return state_; }

    QColor dotColour() const { return dotColour_; }
    LPText* text() const { return text_; }
    // Shown only for a running bot (disconnect) and a failed one (try again).
    QAbstractButton* button() const;

signals:
    void disconnectClicked();
    void retryClicked();

private:
    Localizer& localizer_;
    TelegramBotState state_;
    QColor dotColour_;
    QWidget* dot_;
    LPText* text_;
    LPSecondaryButton* button_;
};

}  // namespace lorvane
