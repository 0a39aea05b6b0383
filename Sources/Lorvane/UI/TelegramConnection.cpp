/*
 * Switches the Telegram bot on. A given token is stored, Telegram is enabled in settings, the bot
 * restarts on the model's queue, and the model refreshes its Telegram state.
 */
#include "Lorvane/UI/TelegramConnection.h"

#include "Lorvane/App/AppModel.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Telegram/TelegramBot.h"

#include <type_traits>

namespace lorvane {

namespace {

// TEMPORARY until the setter reports its write.
template <class S>
bool storeToken(S& settings, const std::string& token) {
    // The branch is chosen at compile time: a setter that returns bool has its result passed on,
    // and otherwise the write counts as done.
    if constexpr (std::is_same_v<decltype(settings.setTelegramToken(token)), bool>) {
        return settings.setTelegramToken(token);
    } else {
        settings.setTelegramToken(token);
        return true;
    }
}

}  // namespace

bool connectTelegramBot(Settings& settings, TelegramBot& bot, AppModel& model,
                        const std::optional<std::string>& token) {
    // With no token, the stored one is kept. A failed store returns false before anything else
    // changes.
    if (token && !storeToken(settings, *token)) return false;
    settings.setTelegramEnabled(true);
    bot.stop();
    bot.start(model.queue());
    model.refreshTelegram();
    return true;
}

}  // namespace lorvane
