/*
 * Runs a console transcription end to end. runConsoleTranscription first checks the configuration
 * (glossary file, language model, summary template) and returns 2 on the first problem.
 * Recognition, the optional speaker pass, polishing and the summary then run inside runBlocking,
 * all reporting to one ConsoleProgressReporter. Afterwards the reporter is finished, the export
 * files are written and the report lines are printed. Every stream, store, host and clock comes
 * from ConsoleTranscriptionServices, so the caller decides where the work reads and writes.
 */
#include "Lorvane/Program/Console/ConsoleTranscription.h"

#include "Lorvane/Program/Console/ConsoleExportWriting.h"
#include "Lorvane/Program/Console/ConsoleGlossaryFile.h"
#include "Lorvane/Program/Console/ConsoleReport.h"
#include "Lorvane/Program/Console/ConsoleTranscriptionOptions.h"
#include "Lorvane/Program/RunBlocking.h"
#include "LorvaneCore/Diarization/Diarization.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/LLM/ConfiguredLLMClient.h"
#include "LorvaneCore/ModelIntegrity/ModelRegistryConfiguration.h"
#include "LorvaneCore/Pipeline/TranscriptionPipeline.h"
#include "LorvaneCore/Polishing/TranscriptPolisher.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "LorvaneCore/Summary/SummaryBuilder.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/LocalizedDescription.h"
#include "Platform/Log/StandardError.h"

#include <exception>
#include <utility>

namespace lorvane {

namespace {

// Lists every template ID, separated by commas, for the unknown-template message; the result is
// empty when the store has none.
std::string joinedTemplateIDs(const SummaryTemplateStore& templates) {
    std::string ids;
    for (const auto& summaryTemplate : templates.all()) {
        if (!ids.empty()) ids += ", ";
        ids += summaryTemplate.id();
    }
    return ids;
}

// The speaker pass over a second import of the source, the fetch of its
// models shown on the progress line; the import is removed whether the pass
// succeeds or fails.
void separateSpeakers(Transcript& transcript, const std::filesystem::path& source, DiarizationQuality quality,
                      bool deleteTemporaryCopies, const SpeakerDiarizerFactory& makeDiarizer,
                      ConsoleProgressReporter& reporter) {
    reporter.report({PipelineStage::diarizing, std::nullopt});
    // The import happens before the try, so a failing import throws with no copy to clean up.
    const ImportedAudio audio = MediaImport::shared().importAudio(source);
    std::vector<SpeakerSpan> layer;
    try {
        layer = Diarization::speakerLayer(
            transcript.words(), audio.url, quality,
            [&reporter](double fraction) {
                reporter.report({PipelineStage::diarizing, fraction});
            },
            {}, makeDiarizer, [&reporter](const ModelFetchProgress& progress) { reporter.report(progress); });
    } catch (...) {
        audio.cleanUp(deleteTemporaryCopies);
        throw;
    }
    // The layer is applied only after a successful pass, so a failed pass never leaves the
    // transcript with a partial speaker layer.
    transcript.applySpeakerLayer(layer);
    audio.cleanUp(deleteTemporaryCopies);
}

}  // namespace

void applyBuiltSummary(Transcript& transcript, SummaryBuilder::Built built) {
    transcript.setStructuredSummary(std::move(built.summary));
    // emplace keeps existing entries, so names already set win. For example, existing {1: Анна}
    // and built {1: X, 2: Борис} give {1: Анна, 2: Борис}.
    Transcript::SpeakerNames names = transcript.speakerNames();
    for (auto& [speaker, name] : built.speakerNames) names.emplace(speaker, std::move(name));
    transcript.setSpeakerNames(std::move(names));
}

int runConsoleTranscription(const std::string& path, const std::vector<std::string>& arguments,
                            const ConsoleTranscriptionServices& services) {
    std::FILE* const output = services.output;
    // The messages of failures are written while no progress line stands:
    // before the reporter is made or after it has finished.
    std::FILE* const errors = services.errors->stream();
    Settings& settings = *services.settings;

    const std::filesystem::path source = expandedConsolePath(path, services.home, services.currentFolder);
    configureModelRegistry(settings.modelRegistryURL());
    const ConsoleTranscriptionOptions options =
        parseConsoleTranscriptionOptions(arguments, services.home, services.currentFolder);

    PipelineOptions request;
    request.diarizationEnabled = options.speakers;
    // The settings glossary is the default; a glossary file replaces it wholly rather than adding
    // to it.
    request.glossary = settings.glossary();
    if (options.glossaryFile) {
        auto terms = readConsoleGlossaryFile(*options.glossaryFile);
        if (!terms) {
            printConsoleLines(errors, {"Не удалось прочитать словарь: " + options.glossaryFile->string()});
            return 2;
        }
        request.glossary = std::move(*terms);
        printConsoleLines(output, {"Словарь: " + std::to_string(request.glossary.size()) + " терминов из " +
                                   options.glossaryFile->string()});
    }
    request.removeFillerWords = options.removeFillerWords;
    request.polishWithLLM = options.polish;
    request.summarizeWithLLM = options.summaryTemplateID.has_value();
    request.language = options.language;
    request.deleteTemporaryCopies = settings.deleteTemporaryCopies();

    std::optional<ConsoleLanguageModel> languageModel;
    // The model is looked up only when the options ask for one. The settings fallback pairs the
    // configured client with the settings' model name.
    if (options.needsLanguageModel()) {
        languageModel =
            consoleLanguageModel(services.environment, [&settings]() -> std::optional<ConsoleLanguageModel> {
                if (auto client = makeConfiguredLLMClient(settings)) {
                    return ConsoleLanguageModel{std::move(client), settings.llmModel()};
                }
                return std::nullopt;
            });
        if (!languageModel) {
            // The help text already ends in a line feed, so it is written as it is rather than as
            // lines.
            printConsoleText(errors, consoleLanguageModelHelp());
            return 2;
        }
    }

    std::optional<SummaryTemplate> summaryTemplate;
    if (options.summaryTemplateID) {
        // templateWithID gives none for an unknown ID, which is reported together with every known
        // ID.
        summaryTemplate = services.templates->templateWithID(*options.summaryTemplateID);
        if (!summaryTemplate) {
            printConsoleLines(errors, {"Шаблон «" + *options.summaryTemplateID +
                                       "» не найден. Есть: " + joinedTemplateIDs(*services.templates)});
            return 2;
        }
    }
    const UserProfile profile = settings.userProfile();
    const SummaryBlocks blocks = settings.summaryBlocks();
    // Without --out, the files go into the source's folder.
    const std::filesystem::path outputFolder = options.outputFolder.value_or(source.parent_path());
    const DiarizationQuality quality =
        options.accurateSpeakers ? DiarizationQuality::accurate : DiarizationQuality::fast;

    ConsoleProgressReporter reporter(*services.errors, services.clock);
    // A null client makes the polishing and summary steps below skip, whatever the request says.
    const std::shared_ptr<const LLMClient> client = languageModel ? languageModel->client : nullptr;
    const std::string model = languageModel ? languageModel->model : std::string();

    // outcome stays empty whenever any step inside throws; failure then holds the text to print.
    std::optional<CommandLineOutcome> outcome;
    std::string failure;
    try {
        outcome = runBlocking<CommandLineOutcome>([&]() -> CommandLineOutcome {
            std::shared_ptr<SpeechEngine> engine = services.host->ready();
            // shared_from_this requires the host to be owned by a std::shared_ptr; otherwise it
            // throws, and that failure is caught below like any other.
            TranscriptionPipeline pipeline(std::move(engine), client, services.host->shared_from_this());
            Transcript transcript = pipeline.run(
                source, request, [&reporter](const PipelineProgress& progress) { reporter.report(progress); });
            if (request.diarizationEnabled) {
                separateSpeakers(transcript, source, quality, request.deleteTemporaryCopies, services.makeDiarizer,
                                 reporter);
            }
            std::optional<PolishingReport> polishing;
            if (request.polishWithLLM && client) {
                // Reports the polishing stage at 0 % before the polisher calls back; like any
                // report with a fraction, it may be dropped within 0.1 s of the last line.
                reporter.report({PipelineStage::polishing, 0.0});
                auto polished = TranscriptPolisher::polish(transcript, *client, model, [&reporter](double fraction) {
                    reporter.report({PipelineStage::polishing, fraction});
                });
                transcript = std::move(polished.transcript);
                polishing = polished.report;
            }
            if (summaryTemplate && client) {
                // This report has no fraction, so it always shows; the builder is given no
                // progress callback.
                reporter.report({PipelineStage::summarizing, std::nullopt});
                auto built = SummaryBuilder::build(transcript, *summaryTemplate, profile, request.glossary, blocks,
                                                   *client, model);
                applyBuiltSummary(transcript, std::move(built));
            }
            return CommandLineOutcome{std::move(transcript), polishing};
        });
    } catch (const std::exception& error) {
        // Standard exceptions give their localized text; any other thrown value gives a fixed
        // Russian message.
        failure = platform::localizedDescription(error);
    } catch (...) {
        failure = "неизвестная ошибка";
    }
    // Finished on both paths before anything else is printed, so no message or export line shares
    // the terminal row with a progress line.
    reporter.finish();
    if (!outcome) {
        printConsoleLines(errors, {"Ошибка: " + failure});
        return 1;
    }

    // The stem comes from the path as typed; for example, "~/rec/talk.m4a" gives "talk".
    const std::string stem = std::filesystem::path(path).stem().string();
    // When a write fails, no result, polishing or summary lines are printed.
    if (!writeConsoleExports(outcome->transcript, options.formats,
                             consoleExportOptions(options.includeTimecodes, options.speakers), outputFolder, stem,
                             source, output, errors)) {
        return 1;
    }
    // Printed in this order: result, then polishing only if it ran, then the summary only if the
    // transcript has one.
    printConsoleLines(output, {consoleResultLine(outcome->transcript)});
    if (outcome->polishing) printConsoleLines(output, {consolePolishingLine(*outcome->polishing)});
    if (const auto& summary = outcome->transcript.structuredSummary()) printSummary(*summary, output);
    return 0;
}

}  // namespace lorvane
