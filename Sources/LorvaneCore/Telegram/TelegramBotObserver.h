#pragma once

namespace lorvane {

class TelegramBot;

// Told on the main queue when the bot's state changes to a different value, a
// stranger's first message adds an access request, and after every allow and
// deny. The bot holds it weakly.
class TelegramBotObserver {
public:
    virtual ~TelegramBotObserver() = default;
    virtual void telegramBotDidChange(TelegramBot& bot) = 0;
};

}  // namespace lorvane
