/*
 * Drives one file through model preparation, import, optional silence condensing, recognition,
 * word cleaning and assembly, reporting progress stage by stage. run pushes each call through
 * executor_ and blocks, while runSteps holds the sequence. TemporaryAudio owns the imported and
 * condensed audio for the run, and its destructor removes them whether the run returns or throws.
 * Word times from condensed audio are mapped back onto the original recording before paragraphs
 * and glossary spans are built from them.
 */
#include "LorvaneCore/Pipeline/TranscriptionPipeline.h"

#include "LorvaneCore/Glossary/Glossary.h"
#include "LorvaneCore/Import/MediaImport.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Pipeline/WordCleaning.h"
#include "LorvaneCore/Speech/SpeechDetection.h"
#include "LorvaneCore/Transcript/TranscriptAssembly.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/LocalizedDescription.h"

#include <chrono>
#include <optional>

namespace lorvane {

namespace {

// Minimum similarity a stretch of words needs for Glossary::matches to report a term.
constexpr double glossarySimilarity = 0.85;

// Throwing, rather than returning, lets a stop unwind through TemporaryAudio so the temporary
// files still go.
void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw platform::CancellationError();
}

// Removes the run's temporary audio when it goes, whichever way the run ends.
struct TemporaryAudio {
    // Receives options.deleteTemporaryCopies and passes it to the imported audio's cleanUp.
    bool deleteImported = true;
    std::optional<ImportedAudio> imported{};
    std::optional<CondensedAudio> condensed{};
    // The condensed copy is cleaned up first, then the imported one; either step runs only if that
    // audio was produced.
    ~TemporaryAudio() {
        if (condensed) condensed->cleanUp();
        if (imported) imported->cleanUp(deleteImported);
    }
};

}  // namespace

// An empty host falls back to SpeechEngineHost::shared(), and an empty importer falls back to a
// lambda calling MediaImport::shared().importAudio.
TranscriptionPipeline::TranscriptionPipeline(std::shared_ptr<SpeechEngine> engine, std::shared_ptr<const LLMClient> llm,
                                             std::shared_ptr<SpeechEngineHost> host, Importer importer)
    : engine_(std::move(engine)),
      llm_(std::move(llm)),
      host_(host ? std::move(host) : SpeechEngineHost::shared().shared_from_this()),
      importer_(importer
                    ? std::move(importer)
                    : [](const std::filesystem::path& source, const std::function<void(double)>& progress,
                         std::stop_token stop) { return MediaImport::shared().importAudio(source, progress, stop); }) {}

Transcript TranscriptionPipeline::run(const std::filesystem::path& file, const PipelineOptions& options,
                                      const Progress& progress, std::stop_token stop) {
    // The lambda captures by reference; that holds because run blocks until runSteps has finished.
    return executor_.sync([&] { return runSteps(file, options, progress, stop); });
}

Transcript TranscriptionPipeline::runSteps(const std::filesystem::path& file, const PipelineOptions& options,
                                           const Progress& progress, std::stop_token stop) {
    const auto report = [&progress](PipelineStage stage, std::optional<double> fraction) {
        if (progress) progress(PipelineProgress{stage, fraction});
    };
    const auto started = std::chrono::steady_clock::now();
    report(PipelineStage::preparingModel, std::nullopt);
    // The second callback reports done of total, for example 3 of 12 gives 0.25; a total of zero
    // reports nothing and avoids a division by zero.
    engine_->prepare([&](double fraction) { report(PipelineStage::preparingModel, fraction); },
                     [&](int done, int total) {
                         if (total > 0)
                             report(PipelineStage::preparingModel,
                                    static_cast<double>(done) / static_cast<double>(total));
                     });

    report(PipelineStage::importingAudio, 0.0);
    // The holder exists before the import, so anything thrown after `imported` is set still
    // removes the file. If the importer itself throws, `imported` stays empty and nothing is
    // cleaned.
    TemporaryAudio audio{options.deleteTemporaryCopies};
    audio.imported = importer_(
        file, [&](double fraction) { report(PipelineStage::importingAudio, fraction); }, stop);
    checkCancellation(stop);

    std::filesystem::path recognized = audio.imported->url;
    if (options.trimSilence) {
        // Without a detector the trimming step is skipped quietly, with no detectingSpeech report.
        if (const std::shared_ptr<SpeechDetector> detector = host_->speechDetector()) {
            report(PipelineStage::detectingSpeech, 0.0);
            try {
                audio.condensed = SpeechDetection::condense(
                    audio.imported->url, audio.imported->durationSeconds, *detector,
                    [&](double fraction) { report(PipelineStage::detectingSpeech, fraction); }, stop);
                if (audio.condensed) recognized = audio.condensed->url;
            } catch (const platform::CancellationError&) {
                throw platform::CancellationError();
            } catch (const std::exception& error) {
                // Any other detector failure is only logged. `condensed` stays empty, so the whole
                // imported file is recognised on its own timeline.
                log("VAD: " + platform::localizedDescription(error) + " — распознаю файл целиком");
            }
            checkCancellation(stop);
        }
    }

    report(PipelineStage::transcribing, 0.0);
    // The duration of the file actually recognised: the condensed length when silence was cut,
    // otherwise the imported length.
    const double knownDuration = audio.condensed ? audio.condensed->condensedSeconds : audio.imported->durationSeconds;
    const EngineTranscription recognition = engine_->transcribeFile(
        recognized, options.language, knownDuration,
        [&](double fraction) { report(PipelineStage::transcribing, fraction); }, stop);
    checkCancellation(stop);

    report(PipelineStage::assembling, std::nullopt);
    std::vector<TranscriptWord> words = cleanWords(recognition.words, options);
    // Cleaning runs on condensed times first; originalRange then maps each word's start and end
    // back onto the recording.
    if (audio.condensed)
        for (TranscriptWord& word : words)
            std::tie(word.startSeconds, word.endSeconds) =
                audio.condensed->originalRange(word.startSeconds, word.endSeconds);

    // Prefers the imported duration; a value of zero or less falls back to the length the engine
    // measured.
    const double duration =
        audio.imported->durationSeconds > 0 ? audio.imported->durationSeconds : recognition.audioSeconds;
    // Measured before paragraphs and glossary spans are built, so it covers preparation through
    // cleaning only.
    const double processing = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<ParagraphSpan> paragraphs = TranscriptAssembly::makeParagraphs(words, {});
    std::vector<GlossarySpan> glossary;
    if (!options.glossary.empty()) {
        const std::vector<GlossarySpan> found = Glossary::matches(words, options.glossary, glossarySimilarity);
        if (!found.empty()) {
            const auto count = static_cast<int64_t>(words.size());
            // Spans whose word range does not fit the word count are dropped. The log below counts
            // every match found, including dropped ones.
            for (const GlossarySpan& span : found)
                if (span.wordRange.isValid(count)) glossary.push_back(span);
            log("Словарь: подставлено " + std::to_string(found.size()) + " " +
                pluralizeRU(static_cast<int64_t>(found.size()), "термин", "термина", "терминов"));
        }
    }
    // Only the file name is stored, not its directory; the creation time is the moment assembly
    // ends.
    return Transcript(file.filename().string(), duration, options.language, std::chrono::system_clock::now(),
                      processing, recognition.processingSeconds, std::move(words), {}, std::move(paragraphs), {},
                      std::move(glossary));
}

}  // namespace lorvane
