#pragma once

#include <memory>

namespace lorvane {

class Localizer;
class ReadyNotifier;
class Settings;
class TelegramBot;
class UpdateCoordinator;

// What the settings screen and its tabs read and act on, besides the
// application model. standard() gives the program's shared instances (the
// ready notifier is the one the application delegate tells about finished
// records); tests build their own.
struct SettingsServices {
    Settings& settings;
    Localizer& localizer;
    TelegramBot& bot;
    UpdateCoordinator& updates;
    std::shared_ptr<ReadyNotifier> readyNotifier;

    static SettingsServices standard();
};

}  // namespace lorvane
