/*
 * Gathers the program's shared instances into one SettingsServices value, together with a function
 * that asks for the speaker models' listed download size.
 */
#include "Lorvane/UI/Settings/SettingsServices.h"

#include "Lorvane/App/Desktop/ReadyNotifier.h"
#include "Lorvane/App/Model/Localizer.h"
#include "LorvaneCore/Diarization/PublishedDiarizerSource.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Telegram/TelegramBot.h"
#include "LorvaneCore/Update/UpdateCoordinator.h"

namespace lorvane {

SettingsServices SettingsServices::standard() {
    return {
        .settings = Settings::shared(),
        .localizer = Localizer::shared(),
        .bot = TelegramBot::shared(),
        .updates = UpdateCoordinator::shared(),
        .readyNotifier = ReadyNotifier::shared(),
        .speakerModelBytes = []() -> std::optional<std::int64_t> {
            // Only std::exception becomes no answer here; the recognition tab also catches
            // anything else the call throws.
            try {
                return PublishedDiarizerSource().listedDownloadBytes();
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
    };
}

}  // namespace lorvane
