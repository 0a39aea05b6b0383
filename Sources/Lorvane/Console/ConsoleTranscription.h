#pragma once

#include "Lorvane/Console/ConsoleLanguageModel.h"
#include "Lorvane/Console/ConsoleProgressReporter.h"
#include "LorvaneCore/Diarization/DiarizationQuality.h"
#include "LorvaneCore/Glossary/GlossaryTerm.h"
#include "LorvaneCore/Polishing/PolishingReport.h"
#include "LorvaneCore/Shared/TranscriptionLanguage.h"
#include "LorvaneCore/Transcript/SpeakerSpan.h"
#include "LorvaneCore/Transcript/Transcript.h"
#include "LorvaneCore/Transcript/TranscriptWord.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lorvane {

class LLMClient;
class Settings;
class SummaryTemplateStore;

// What the recognition of a console run is asked for.
struct ConsoleRecognitionRequest {
    TranscriptionLanguage language = TranscriptionLanguage::automatic;
    bool diarizationEnabled = false;
    bool removeFillerWords = false;
    std::vector<GlossaryTerm> glossary;
    bool polishWithLLM = false;
    bool summarizeWithLLM = false;
};

// A progress update: the stage's Russian title and an optional fraction.
using ConsoleProgress = std::function<void(const std::string& title, std::optional<double> fraction)>;

// The shared services a console transcription runs over. `standard()` wires
// the process's own; tests build theirs over local hubs and captured streams.
struct ConsoleTranscriptionServices {
    // The ready engine and the transcription pipeline: one source file in,
    // the transcript out, progress reported on the way. Throws on failure.
    using Recognize =
        std::function<Transcript(const std::filesystem::path& source, const ConsoleRecognitionRequest& request,
                                 const LLMClient* client, const ConsoleProgress& progress)>;
    // The speaker layer over an imported WAV. Throws on failure.
    using SpeakerLayer = std::function<std::vector<SpeakerSpan>(
        const std::vector<TranscriptWord>& words, const std::filesystem::path& audio, DiarizationQuality quality,
        const std::function<void(double)>& progress)>;

    std::FILE* output = stdout;
    std::FILE* errors = stderr;
    Settings* settings = nullptr;
    SummaryTemplateStore* templates = nullptr;
    EnvironmentLookup environment;
    std::filesystem::path home;
    std::filesystem::path currentFolder;
    Recognize recognize;
    SpeakerLayer speakerLayer;
    ConsoleProgressReporter::Clock clock;  // empty: the steady clock

    static ConsoleTranscriptionServices standard();
};

// What the background work of a console run hands back.
struct CommandLineOutcome {
    Transcript transcript;
    std::optional<PolishingReport> polishing;
};

// Transcribes one media file without a window: recognition, the optional
// speaker pass, polishing and summary, then the export files and the report.
// Returns 0 on success, 1 when the work or a file write failed and 2 for a
// configuration problem (unreadable glossary file, no language model, unknown
// summary template), which is found before any work starts.
int runConsoleTranscription(const std::string& path, const std::vector<std::string>& arguments,
                            const ConsoleTranscriptionServices& services);

}  // namespace lorvane
