#pragma once

#include <optional>
#include <string>

namespace lorvane {

class AppModel;
class Settings;
class TelegramBot;

// Connects the bot as the settings and the first-run page do: stores the
// token exactly as given (unless none is given, when the bot keeps the token
// it has), turns the bot on for the next launch, restarts it with the
// application's processing queue and refreshes the model's copy of it.
// Returns false, having changed nothing else, when the token could not be
// written to the secrets file.
bool connectTelegramBot(Settings& settings, TelegramBot& bot, AppModel& model, const std::optional<std::string>& token);

// Turns the bot off for this and later launches, keeping its token, and
// refreshes the model's copy of it.
void disconnectTelegramBot(Settings& settings, TelegramBot& bot, AppModel& model);

}  // namespace lorvane
