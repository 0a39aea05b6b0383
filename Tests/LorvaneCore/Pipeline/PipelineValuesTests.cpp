/*
 * Checks two value mappings. The first is PipelineStage to and from its raw string, its English
 * and Russian titles, and which stages send data off the machine. The second is
 * Settings::pipelineOptions, which builds a run's options from what is stored in user defaults and
 * the secret store. Each settings case starts from an empty store, writes a few values, and
 * compares the result with default options adjusted by that case.
 */
#include "LorvaneCore/Pipeline/PipelineStage.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/TestEnvironment.h"

#include <functional>

#include <gtest/gtest.h>

using namespace lorvane;

TEST(PipelineStageTest, RawValuesTitlesAndWhatLeavesTheMachine) {
    // Every stage survives a round trip through its raw string.
    for (PipelineStage stage : allPipelineStages) EXPECT_EQ(pipelineStageFromRawValue(rawValue(stage)), stage);
    EXPECT_EQ(rawValue(PipelineStage::detectingSpeech), "detectingSpeech");
    // Parsing is exact: a capitalised spelling and the empty string both give no stage.
    EXPECT_EQ(pipelineStageFromRawValue("Transcribing"), std::nullopt);
    EXPECT_EQ(pipelineStageFromRawValue(""), std::nullopt);

    EXPECT_EQ(title(PipelineStage::detectingSpeech, InterfaceLanguage::english), "Detecting speech");
    EXPECT_EQ(title(PipelineStage::summarizing, InterfaceLanguage::english), "Summarizing");
    EXPECT_EQ(title(PipelineStage::detectingSpeech, InterfaceLanguage::russian), "Ищу речь");
    EXPECT_EQ(title(PipelineStage::summarizing, InterfaceLanguage::russian), "Собираю краткое содержание");

    // Only polishing and summarizing leave the machine; every other stage stays local.
    for (PipelineStage stage : allPipelineStages)
        EXPECT_EQ(leavesTheMachine(stage), stage == PipelineStage::polishing || stage == PipelineStage::summarizing)
            << rawValue(stage);
}

TEST(PipelineOptionsTest, BuiltFromTheStoredSettings) {
    const GlossaryTerm term{platform::UUID::random(), "Kubernetes", {"кубер"}, true};
    const TranscriptCorrection rule{"джава скрипт", "JavaScript"};
    const struct {
        const char* name;
        std::function<void(Settings&)> store;
        std::function<void(PipelineOptions&)> expect;
    } cases[] = {
        {"nothing stored", [](Settings&) {}, [](PipelineOptions&) {}},
        {"an endpoint without a scheme",
         [](Settings& s) {
             s.setLLMEnabled(true);
             s.setLLMPolish(true);
             // An endpoint with no scheme turns off both model steps, even though the model and
             // polishing are switched on.
             s.setLLMEndpoint("localhost:11434/v1");
         },
         [](PipelineOptions&) {}},
        {"an ftp endpoint",
         [](Settings& s) {
             s.setLLMEnabled(true);
             s.setLLMPolish(true);
             // An ftp scheme is rejected the same way.
             s.setLLMEndpoint("ftp://h/x");
         },
         [](PipelineOptions&) {}},
        {"the model switched off",
         [](Settings& s) {
             // With the model off, a stored polish flag has no effect.
             s.setLLMEnabled(false);
             s.setLLMPolish(true);
         },
         [](PipelineOptions&) {}},
        {"a valid endpoint, summaries never written",
         [](Settings& s) {
             s.setLLMEnabled(true);
             // With a usable endpoint and nothing stored for it, summarizing defaults to on while
             // polishing stays off.
             s.setLLMEndpoint("http://127.0.0.1:8080/v1/chat/completions");
         },
         [](PipelineOptions& o) { o.summarizeWithLLM = true; }},
        {"both steps on",
         [](Settings& s) {
             // No endpoint is stored here, so whatever default the settings hold lets both steps
             // through.
             s.setLLMEnabled(true);
             s.setLLMPolish(true);
             s.setLLMSummarize(true);
         },
         [](PipelineOptions& o) {
             o.polishWithLLM = true;
             o.summarizeWithLLM = true;
         }},
        {"the text settings",
         [&](Settings& s) {
             // These settings pass straight into the options, with no model involved.
             s.setTranscriptionLanguage(TranscriptionLanguage::russian);
             s.setDiarizationEnabled(true);
             s.setRemoveFillerWords(true);
             s.setCorrections({rule});
             s.setGlossary({term});
         },
         [&](PipelineOptions& o) {
             o.language = TranscriptionLanguage::russian;
             o.diarizationEnabled = true;
             o.removeFillerWords = true;
             o.corrections = {rule};
             o.glossary = {term};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps values stored by one case out of the next.
        lorvane::testing::TemporaryFolder folder;
        platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
        SecretStore secrets{folder.path() / "secrets.dat"};
        Settings settings{defaults, secrets};
        c.store(settings);
        PipelineOptions expected;
        c.expect(expected);
        const PipelineOptions options = settings.pipelineOptions();
        EXPECT_EQ(options, expected);
        // Trimming silence is on by default and none of these settings changes it.
        EXPECT_TRUE(options.trimSilence);
    }
}
