/*
 * Both flows change the settings first, then stop or restart the bot, and refresh the model last
 * so that it reflects the bot's new state.
 */
#include "Lorvane/App/Model/TelegramConnection.h"

#include "Lorvane/App/Model/AppModel.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Telegram/TelegramBot.h"

namespace lorvane {

bool connectTelegramBot(Settings& settings, TelegramBot& bot, AppModel& model,
                        const std::optional<std::string>& token) {
    if (token && !settings.setTelegramToken(*token)) return false;
    settings.setTelegramEnabled(true);
    // Stopping first makes a connect on an already running bot a restart.
    bot.stop();
    bot.start(model.queue());
    model.refreshTelegram();
    return true;
}

void disconnectTelegramBot(Settings& settings, TelegramBot& bot, AppModel& model) {
    settings.setTelegramEnabled(false);
    bot.stop();
    model.refreshTelegram();
}

}  // namespace lorvane
