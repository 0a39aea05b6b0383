#include "LorvaneCore/Diarization/DiarizationError.h"
#include "LorvaneCore/Diarization/SpeakerModelRefusal.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Speech/SpeechModelRefusal.h"
#include "Platform/CoreML/MLModelError.h"
#include "Support/BothLanguageTexts.h"
#include "Support/LatinWords.h"

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

using namespace lorvane;
using Code = coreml::MLModelError::Code;

namespace {

// Every code the runtime refuses a graph with, and the kind of English
// account of it the runtime gives.
const std::pair<Code, const char*> runtimeRefusals[] = {
    {Code::modelNotFound, "no graph file at \"/models/graph.onnx\""},
    {Code::notAFolder, "\"/models/graph\" is not a folder"},
    {Code::compiledDataMissing, "\"coremldata.bin\" is missing"},
    {Code::compiledDataInvalid, "\"coremldata.bin\" is not a compiled model header"},
    {Code::graphMissing, "\"model.onnx\" is missing"},
    {Code::graphInvalid, "the data is not a readable graph (truncated protobuf)"},
    {Code::unsupportedOperator, "node 'mix' (Einsum) has an equation this interpreter does not run"},
    {Code::missingOperators, "the graph uses operators this interpreter does not run: LSTQ"},
    {Code::externalDataInvalid,
     "tensor 'w' keeps its data in \"graph.onnx.data\" from byte 0 for 4096 bytes, past the file's end at byte 10"},
    {Code::metadataInvalid, "feature names: graph value \"targets\" is not an input of the graph"},
    {Code::functionNotFound, "there is no function \"prefill\": a graph file has no functions"},
    {Code::compilationFailed, "the compiled folder could not be written: No space left on device"},
    {Code::featureMissing, "input feature \"targets\" is missing (expected [1, 1])"},
    {Code::featureTypeMismatch, "input feature \"targets\" is Float32, expected Int32"},
    {Code::featureShapeMismatch, "input feature \"frame\" has shape [1, 3, 1], expected [1, 4, 1]"},
    {Code::outputBackingInvalid, "the backing for output \"outputs\" has shape [2], but the output has shape [1]"},
    {Code::predictionFailed, "Gather index 41 is out of range for size 41"},
    {Code::stateRequired, "the model keeps state (h) and needs a state to predict"},
    {Code::stateMismatch, "state buffer \"h\" has shape [2], the state [1]"},
    {Code::stateBufferNotFound, "the state has no buffer \"c\""},
    {Code::compiledForAnotherPlatform, "compiled for another platform (\"model.mil\" and no \"model.onnx\")"},
};

struct RefusalRoad {
    const char* name;
    void (*rethrow)(const std::exception_ptr&);
};

// What a refusal passed on by `road` says in Russian and English, or nothing
// when the road passes it on as the runtime's own error.
std::optional<std::pair<std::string, std::string>> texts(const RefusalRoad& road, const coreml::MLModelError& error) {
    try {
        road.rethrow(std::make_exception_ptr(error));
    } catch (const coreml::MLModelError&) {
        return std::nullopt;
    } catch (const DiarizationError& refusal) {
        // A format of another platform: the diarizer's own refusal, in the
        // language of the moment.
        EXPECT_EQ(refusal.kind(), DiarizationError::Kind::modelFormatUnsupported);
        return std::pair<std::string, std::string>{refusal.what(), {}};
    } catch (const std::exception& refusal) {
        return lorvane::testing::bothTexts(refusal);
    }
    ADD_FAILURE() << road.name << ": nothing thrown";
    return std::nullopt;
}

}  // namespace

// Whatever the runtime refuses a recognizer's or speaker model's graph with,
// at its load or at a prediction, the user reads it in one language, the
// graph's file named; the runtime's English account goes to the log.
TEST(ModelRuntimeRefusal, EveryRefusalOfTheRuntimeReadsInOneLanguageAndNamesTheFile) {
    const std::string file = "decoder_joint-model.onnx";
    const RefusalRoad roads[] = {{"speech model", &rethrowLoadFailure},
                                 {"speaker models", &rethrowSpeakerModelLoadFailure}};
    platform::setDescriptionLanguage(platform::DescriptionLanguage::russian);
    for (const auto& road : roads) {
        for (const auto& [code, account] : runtimeRefusals) {
            const std::string message = "Model \"" + file + "\": " + account + " (/models/" + file + ")";
            const coreml::MLModelError error(
                code, message,
                code == Code::missingOperators ? std::vector<std::string>{"LSTQ"} : std::vector<std::string>{},
                "/models/" + file);
            SCOPED_TRACE(std::string(road.name) + ": " + message);
            const LogCapture log;
            platform::setDescriptionLanguage(platform::DescriptionLanguage::russian);
            const auto said = texts(road, error);
            ASSERT_TRUE(said) << "passed on in the runtime's English";
            const auto& [russian, english] = *said;
            EXPECT_EQ(lorvane::testing::latinWordsIn(russian, {file, "ONNX", "LSTQ"}), std::vector<std::string>{})
                << russian;
            const auto lines = log.messages();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.ends_with(message);
            })) << "the runtime's account is logged";
            if (english.empty()) continue;  // the diarizer's refusal of another platform's format names no file
            EXPECT_NE(russian.find(file), std::string::npos) << russian;
            EXPECT_NE(english.find(file), std::string::npos) << english;
            EXPECT_EQ(english.find(account), std::string::npos) << english;
            EXPECT_NE(english, russian);
        }
    }
    platform::setDescriptionLanguage(platform::DescriptionLanguage::english);
}
