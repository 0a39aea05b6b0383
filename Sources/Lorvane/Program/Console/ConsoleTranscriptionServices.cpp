/*
 * Builds the production set of services for a console transcription: each pointer goes to a
 * process-wide shared instance, and the environment, home folder and working folder are captured
 * once, at the call.
 */
#include "Lorvane/Program/Console/ConsoleTranscription.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Files/Folders.h"
#include "Platform/Log/StandardError.h"

namespace lorvane {

ConsoleTranscriptionServices ConsoleTranscriptionServices::standard() {
    ConsoleTranscriptionServices services;
    services.errors = &platform::StandardError::shared();
    services.host = &SpeechEngineHost::shared();
    services.makeDiarizer = defaultSpeakerDiarizerFactory();
    services.settings = &Settings::shared();
    services.templates = &SummaryTemplateStore::shared();
    services.environment = processEnvironment();
    services.home = platform::folders::home();
    // The error_code overload does not throw; if the working folder cannot be read, currentFolder
    // is left as an empty path.
    std::error_code ignored;
    services.currentFolder = std::filesystem::current_path(ignored);
    return services;
}

}  // namespace lorvane
