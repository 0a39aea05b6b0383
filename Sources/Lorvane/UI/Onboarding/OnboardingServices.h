#pragma once

namespace lorvane {

class Settings;
class SpeechEngineHost;
class TelegramBot;

// What the first-run pages read and act on besides the application model.
// standard() gives the program's shared instances; tests build their own.
struct OnboardingServices {
    SpeechEngineHost& host;
    TelegramBot& bot;
    Settings& settings;

    static OnboardingServices standard();
};

}  // namespace lorvane
