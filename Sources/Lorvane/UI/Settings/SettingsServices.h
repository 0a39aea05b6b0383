#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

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
    // The speaker models' download size as the hub lists it, none when it
    // cannot be learnt; it may ask the hub, so it is called off the main
    // thread. Without it the tab names an estimate.
    std::function<std::optional<std::int64_t>()> speakerModelBytes;

    static SettingsServices standard();
};

}  // namespace lorvane
