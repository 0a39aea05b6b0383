/*
 * Builds the default services for a console run from the process's shared settings, template
 * store, environment and folders. Its recognition and speaker steps throw a runtime_error as soon
 * as they are called.
 */
#include "Lorvane/Console/ConsoleTranscription.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Files/Folders.h"

#include <stdexcept>

namespace lorvane {

ConsoleTranscriptionServices ConsoleTranscriptionServices::standard() {
    ConsoleTranscriptionServices services;
    services.settings = &Settings::shared();
    services.templates = &SummaryTemplateStore::shared();
    services.environment = processEnvironment();
    services.home = platform::folders::home();
    std::error_code ignored;
    // The error_code overload returns an empty path on failure, so currentFolder ends up empty
    // instead of the call throwing.
    services.currentFolder = std::filesystem::current_path(ignored);
    services.recognize = [](const std::filesystem::path&, const ConsoleRecognitionRequest&, const LLMClient*,
                            const ConsoleProgress&) -> Transcript {
        throw std::runtime_error("движок распознавания в этой сборке ещё не подключён");
    };
    services.speakerLayer = [](const std::vector<TranscriptWord>&, const std::filesystem::path&, DiarizationQuality,
                               const std::function<void(double)>&) -> std::vector<SpeakerSpan> {
        throw std::runtime_error("разделение говорящих в этой сборке ещё не подключено");
    };
    return services;
}

}  // namespace lorvane
