/*
 * Words a runtime model error as an English and Russian sentence pair that names the model and,
 * when known, the file. Codes raised while loading speak of the model's file, and codes raised
 * during a prediction speak of its graph. Several codes share one sentence.
 */
#include "LorvaneCore/ModelIntegrity/ModelRuntimeRefusalText.h"

#include "Platform/CoreML/MLModelError.h"
#include "Platform/TextJoining.h"

namespace lorvane {

std::pair<std::string, std::string> modelRuntimeRefusalTexts(const coreml::MLModelError& error, ListedModel model) {
    using RuntimeCode = coreml::MLModelError::Code;
    const ListedModelName name = listedModelName(model);
    // Only the last path component is shown. An empty one leaves no name ("The speech model's file
    // is missing"), while "enc.onnx" gives "The speech model's file enc.onnx is missing".
    const std::string fileName = error.model().filename().string();
    const std::string named = fileName.empty() ? "" : " " + fileName;
    const std::string owner = name.englishOwner;
    const std::string of = name.russianOf;
    // A load refuses the file; a prediction fails in the graph it holds.
    const std::string file = owner + " file" + named;
    const std::string russianFile = "Файл " + of + named;
    // The English and Russian phrases are built apart because the Russian noun comes first: "Граф
    // модели …" against "The … model's graph".
    const std::string graph = owner + " graph" + named;
    const std::string russianGraph = "Граф " + of + named;
    // For example, speakerModels with modelNotFound on "seg.onnx" gives "The speaker model's file
    // seg.onnx is missing" and "Файл модели разделения говорящих seg.onnx не найден".
    switch (error.code()) {
        case RuntimeCode::modelNotFound: return {file + " is missing", russianFile + " не найден"};
        case RuntimeCode::notAFolder: return {file + " is not a model folder", russianFile + " — не папка модели"};
        // These four codes all mean the file holds no model this build can run, so they share one
        // sentence.
        case RuntimeCode::compiledDataMissing:
        case RuntimeCode::compiledDataInvalid:
        case RuntimeCode::graphMissing:
        case RuntimeCode::compiledForAnotherPlatform:
            return {file + " is not a model in a format this build can run",
                    russianFile + " — не модель в формате, который эта сборка умеет запускать"};
        case RuntimeCode::graphInvalid:
            return {file + " is not a readable ONNX graph: it is damaged, cut short or malformed",
                    russianFile + " не читается как граф ONNX: он повреждён, обрезан или составлен с ошибками"};
        case RuntimeCode::unsupportedOperator:
            return {file + " uses a data type or a form of an operation this build cannot run",
                    russianFile + " использует тип данных или вид операции, которых эта сборка не умеет выполнять"};
        case RuntimeCode::missingOperators: {
            // The operator names are listed as they come, separated by commas, in both languages.
            const std::string list = platform::joinedText(error.missingOperators(), ", ");
            return {file + " uses operators this build cannot run: " + list,
                    russianFile + " использует операции, которых эта сборка не умеет выполнять: " + list};
        }
        // This sentence is about the weights beside the graph, so it uses its own opening instead
        // of the shared file phrase.
        case RuntimeCode::externalDataInvalid:
            return {owner + " weights file beside its graph" + named +
                        " cannot be used (it is missing, outside the graph's folder or shorter than the graph says)",
                    "Файл весов рядом с графом " + of + named +
                        " не годится (его нет, он вне папки графа или короче, чем указано в графе)"};
        case RuntimeCode::metadataInvalid:
            return {file + " does not hold the inputs and outputs the program reads",
                    russianFile + " не содержит тех входов и выходов, которые читает программа"};
        case RuntimeCode::functionNotFound:
            return {file + " has no function the program asks for",
                    russianFile + " не содержит функции, которую просит программа"};
        case RuntimeCode::compilationFailed:
            return {file + " could not be prepared to run", russianFile + " не удалось подготовить к запуску"};
        case RuntimeCode::featureMissing:
            return {graph + " was not given an input it needs", russianGraph + " не получил нужного ему входа"};
        case RuntimeCode::featureTypeMismatch:
            return {graph + " was given an input of a type it does not take",
                    russianGraph + " получил вход не того типа"};
        case RuntimeCode::featureShapeMismatch:
            return {graph + " does not take an input of that shape", russianGraph + " не принимает вход такой формы"};
        case RuntimeCode::outputBackingInvalid:
            return {graph + " was given a place for an output that does not fit it",
                    russianGraph + " получил место для выхода не той формы"};
        case RuntimeCode::predictionFailed:
            return {graph + " failed while running", russianGraph + " сбился при вычислении"};
        case RuntimeCode::stateRequired:
        case RuntimeCode::stateMismatch:
        case RuntimeCode::stateBufferNotFound:
            return {graph + " was given a state that does not fit it",
                    russianGraph + " получил неподходящее ему состояние"};
    }
    // Reached only for a code outside the cases above, and gives a general sentence.
    return {file + " could not be loaded or run", russianFile + " не удалось загрузить или выполнить"};
}

}  // namespace lorvane
