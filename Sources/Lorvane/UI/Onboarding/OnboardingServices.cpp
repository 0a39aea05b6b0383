/*
 * Fills the services bundle with each service's shared instance; the struct holds references, so
 * those instances must outlive it.
 */
#include "Lorvane/UI/Onboarding/OnboardingServices.h"

#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "LorvaneCore/Telegram/TelegramBot.h"

namespace lorvane {

OnboardingServices OnboardingServices::standard() {
    return {.host = SpeechEngineHost::shared(), .bot = TelegramBot::shared(), .settings = Settings::shared()};
}

}  // namespace lorvane
