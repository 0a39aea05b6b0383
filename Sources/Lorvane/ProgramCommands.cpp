/*
 * Builds the standard table of command handlers that the program entry dispatches on. Each field
 * is bound to a run function from the command headers, except startInterface, which the caller
 * supplies and which is moved in. The migrate entry runs the legacy migration first and only then
 * reads the interface language from settings, so the platform description language reflects
 * settings as they stand after migration.
 */
#include "Lorvane/CommandLineTranscription.h"
#include "Lorvane/GlossaryTrialCommand.h"
#include "Lorvane/HtmlRenderCommand.h"
#include "Lorvane/LibraryCheckCommand.h"
#include "Lorvane/NameTrialCommand.h"
#include "Lorvane/ProgramEntry.h"
#include "Lorvane/QuoteTrialCommand.h"
#include "Lorvane/ResummarizeCommand.h"
#include "Lorvane/SecretUpdateCommand.h"
#include "Lorvane/TelegramCheckCommand.h"
#include "Lorvane/UpdateCommand.h"
#include "Lorvane/VersionCommand.h"
#include "LorvaneCore/Migration/LegacyMigration.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/DescriptionLanguage.h"

#include <utility>

namespace lorvane {

ProgramCommands ProgramCommands::standard(InterfaceStart startInterface) {
    // Designated initializers must follow the declaration order of ProgramCommands' members, and
    // any member not named here keeps its default.
    return {
        .migrate =
            [] {
                // Runs before the language is read. Any interface language other than English maps
                // platform descriptions to Russian.
                LegacyMigration::runIfNeeded();
                // Platform errors inside the program's own texts speak the interface language from here on.
                platform::setDescriptionLanguage(Settings::shared().interfaceLanguage() == InterfaceLanguage::english
                                                     ? platform::DescriptionLanguage::english
                                                     : platform::DescriptionLanguage::russian);
            },
        .version = [] { return runVersion(platform::MainBundle::current()); },
        .secretUpdate = runSecretUpdate,
        .htmlRender = runHTMLRender,
        .resummarize = runResummarize,
        .libraryCheck = runLibraryCheck,
        .update = [](bool install) { return runUpdateCommand(install); },
        .glossaryTrial = runGlossaryTrial,
        .nameTrial = runNameTrial,
        .telegramCheck = runTelegramCheck,
        .quoteTrial = runQuoteTrial,
        .transcribe = runCommandLineTranscription,
        .startInterface = std::move(startInterface),
    };
}

}  // namespace lorvane
