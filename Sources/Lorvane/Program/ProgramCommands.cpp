/*
 * Wires the production command functions into a ProgramCommands table, leaving only the interface
 * start to the caller. The migrate step runs the legacy migration and then sets the language of
 * platform error descriptions from the interface-language setting. Since every dispatch runs
 * migrate first, commands and the interface already see migrated settings and the chosen
 * description language.
 */
#include "Lorvane/Program/Commands/CommandLineTranscription.h"
#include "Lorvane/Program/Commands/GlossaryTrialCommand.h"
#include "Lorvane/Program/Commands/HtmlRenderCommand.h"
#include "Lorvane/Program/Commands/LibraryCheckCommand.h"
#include "Lorvane/Program/Commands/NameTrialCommand.h"
#include "Lorvane/Program/Commands/QuoteTrialCommand.h"
#include "Lorvane/Program/Commands/ResummarizeCommand.h"
#include "Lorvane/Program/Commands/SecretUpdateCommand.h"
#include "Lorvane/Program/Commands/TelegramCheckCommand.h"
#include "Lorvane/Program/Commands/UpdateCommand.h"
#include "Lorvane/Program/Commands/VersionCommand.h"
#include "Lorvane/Program/ProgramEntry.h"
#include "LorvaneCore/Migration/LegacyMigration.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/DescriptionLanguage.h"

#include <utility>

namespace lorvane {

ProgramCommands ProgramCommands::standard(InterfaceStart startInterface) {
    return {
        .migrate =
            [] {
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
