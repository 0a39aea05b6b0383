#pragma once

#include "Lorvane/Program/Console/ConsoleLanguageModel.h"
#include "Lorvane/Program/Console/ConsoleProgressReporter.h"
#include "LorvaneCore/Diarization/SpeakerDiarizer.h"
#include "LorvaneCore/Polishing/PolishingReport.h"
#include "LorvaneCore/Summary/SummaryBuilder.h"
#include "LorvaneCore/Transcript/Transcript.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class StandardError;
}

namespace lorvane {

class Settings;
class SpeechEngineHost;
class SummaryTemplateStore;

// The shared services a console transcription runs over. `standard()` wires
// the process's own; tests build theirs over a local model hub, their own
// settings and captured streams.
struct ConsoleTranscriptionServices {
    std::FILE* output = stdout;
    platform::StandardError* errors = nullptr;  // the progress line and the messages of failures
    SpeechEngineHost* host = nullptr;
    SpeakerDiarizerFactory makeDiarizer;  // the speaker layer's diarizers
    Settings* settings = nullptr;
    SummaryTemplateStore* templates = nullptr;
    EnvironmentLookup environment;
    std::filesystem::path home;
    std::filesystem::path currentFolder;
    ConsoleProgressReporter::Clock clock;  // empty: the steady clock

    static ConsoleTranscriptionServices standard();
};

// What the background work of a console run hands back.
struct CommandLineOutcome {
    Transcript transcript;
    std::optional<PolishingReport> polishing;
};

// The built summary becomes the transcript's; the names the model found fill
// only speakers that have none yet.
void applyBuiltSummary(Transcript& transcript, SummaryBuilder::Built built);

// Transcribes one media file without a window: recognition, the optional
// speaker pass, polishing and summary, then the export files and the report.
// Returns 0 on success, 1 when the work or a file write failed and 2 for a
// configuration problem (unreadable glossary file, no language model, unknown
// summary template), which is found before any work starts.
int runConsoleTranscription(const std::string& path, const std::vector<std::string>& arguments,
                            const ConsoleTranscriptionServices& services);

}  // namespace lorvane
