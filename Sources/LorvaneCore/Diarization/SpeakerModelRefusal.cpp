/*
 * Builds the speaker-model refusals, each with an English and a Russian text, and turns the speech
 * package's and the runtime's load failures into them. The factory functions word the place, the
 * file list or the runtime's code. rethrowSpeakerModelLoadFailure rethrows a captured exception,
 * logs its cause and picks the matching factory, and the helpers above it build the Russian text
 * of a graph mismatch from the mismatch's value, width and graph path.
 */
#include "LorvaneCore/Diarization/SpeakerModelRefusal.h"

#include "LorvaneCore/Diarization/DiarizationError.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ModelRuntimeRefusalText.h"
#include "LorvaneCore/Speech/ForeignModelFormat.h"
#include "Platform/CoreML/MLModelError.h"
#include "Vokaline/Diarizer/Offline/Core/DiarizerGraphMismatch.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"

namespace lorvane {

namespace {

// Puts ", " only between names, so {"a.onnx", "b.onnx"} gives "a.onnx, b.onnx" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

std::string englishPlace(SpeakerModelRefusal::Place place, const std::string& name) {
    return (place == SpeakerModelRefusal::Place::repository ? "the hub repository " : "the folder ") + name;
}

std::string russianPlace(SpeakerModelRefusal::Place place, const std::string& name) {
    return (place == SpeakerModelRefusal::Place::repository ? "в репозитории хаба " : "в папке ") + name;
}

// What a graph value holds, counted, and which stage reads how many.
std::string russianWidths(vokaline::DiarizerGraphMismatch::Value value, int64_t width) {
    using Value = vokaline::DiarizerGraphMismatch::Value;
    // The three forms given to pluralizeRU are for one, a few and many. For segmentationClasses
    // with a width of 3, the text starts "3 класса на кадр".
    const std::string count = std::to_string(width) + " ";
    const std::string expected = std::to_string(vokaline::DiarizerGraphMismatch::expectedWidth(value));
    switch (value) {
        case Value::segmentationWindow:
            return count + pluralizeRU(width, "отсчёт", "отсчёта", "отсчётов") +
                   " на окно, а окно сегментации читает " + expected;
        case Value::segmentationClasses:
            return count + pluralizeRU(width, "класс", "класса", "классов") +
                   " на кадр, а разбор наборов говорящих читает " + expected;
        case Value::embeddingBands:
            return count + pluralizeRU(width, "полоса", "полосы", "полос") +
                   " набора фильтров, а набор фильтров голоса даёт " + expected;
        // embeddingValues leaves the switch, and its text about the values clustering reads is
        // built after it. A value outside the enumerators also ends up there.
        case Value::embeddingValues: break;
    }
    return count + pluralizeRU(width, "значение", "значения", "значений") + ", а кластеризация читает " + expected;
}

std::string russianGraphMismatchText(const vokaline::DiarizerGraphMismatch& refusal) {
    using Mismatch = vokaline::DiarizerGraphMismatch;
    const std::string graph =
        std::string(Mismatch::isSegmentation(refusal.value()) ? "У графа сегментации " : "У графа модели голосов ") +
        refusal.graph().string();
    const std::string name = std::string("«") + Mismatch::graphName(refusal.value()) + "»";
    // With no width the graph lacks the named input or output altogether, so the sentence says
    // that instead of comparing widths.
    if (!refusal.width()) return graph + " нет " + (Mismatch::isInput(refusal.value()) ? "входа " : "выхода ") + name;
    return graph + " в " + name + " " + russianWidths(refusal.value(), *refusal.width());
}

}  // namespace

// Private, so instances come only from the named factories below, each pairing a Code with both
// texts under the domain name.
SpeakerModelRefusal::SpeakerModelRefusal(Code code, std::string description, std::string russianDescription)
    : platform::DomainError(domainName, code, std::move(description), std::move(russianDescription)) {}

SpeakerModelRefusal SpeakerModelRefusal::embeddingGraphMissing(Place place, const std::string& name) {
    return {Code::noEmbeddingGraph,
            "The speaker-embedding model has no .onnx file in " + englishPlace(place, name) + ", nothing to load",
            "У модели голосов нет файла .onnx " + russianPlace(place, name) + " — загружать нечего"};
}

SpeakerModelRefusal SpeakerModelRefusal::embeddingGraphAmbiguous(Place place, const std::string& name,
                                                                 const std::vector<std::string>& files) {
    return {Code::severalEmbeddingGraphs,
            "The speaker-embedding model has several .onnx files in " + englishPlace(place, name) +
                ", and which one to load is unclear: " + joined(files),
            "У модели голосов несколько файлов .onnx " + russianPlace(place, name) +
                ", и неясно, какой загружать: " + joined(files)};
}

SpeakerModelRefusal SpeakerModelRefusal::runtimeRefused(const coreml::MLModelError& error) {
    // Only a missing operator gets its own code, and every other runtime code becomes
    // unrunnableGraph. The texts still come from the runtime's code and graph name.
    const Code code =
        error.code() == coreml::MLModelError::Code::missingOperators ? Code::unknownOperators : Code::unrunnableGraph;
    auto [english, russian] = modelRuntimeRefusalTexts(error, ListedModel::speakerModels);
    return {code, std::move(english), std::move(russian)};
}

SpeakerModelRefusal SpeakerModelRefusal::graphUnusable(const std::string& detail, const std::string& russianDetail) {
    return {Code::unusableGraph, "The downloaded speaker model cannot be used: " + detail,
            "Скачанная модель разделения говорящих не годится: " + russianDetail};
}

void rethrowSpeakerModelLoadFailure(const std::exception_ptr& error) {
    // Rethrowing the captured exception lets each known type be caught by its own clause. A type
    // no clause names leaves this function unchanged.
    try {
        std::rethrow_exception(error);
    } catch (const vokaline::DiarizerGraphMismatch& refusal) {
        // Logged before the mapping, so the package's own message stays in the log after the
        // user-facing refusal replaces it.
        log(std::string("Диаризация: ") + refusal.what());
        throw SpeakerModelRefusal::graphUnusable(refusal.message(), russianGraphMismatchText(refusal));
    } catch (const vokaline::OfflineDiarizationError& refusal) {
        // Only a model that was not loaded counts as a graph problem. Every other kind of package
        // error is rethrown as it is.
        if (refusal.kind() != vokaline::OfflineDiarizationError::Kind::modelNotLoaded) throw;
        log(std::string("Диаризация: ") + refusal.what());
        // The package's message serves for both languages, since it has no Russian wording.
        throw SpeakerModelRefusal::graphUnusable(refusal.message(), refusal.message());
    } catch (const coreml::MLModelError& refusal) {
        log(std::string("Диаризация: ") + refusal.what());
        // A model in another runtime's format gets the diarizer's own error rather than a
        // speaker-model refusal.
        if (isForeignModelFormat(refusal)) throw DiarizationError::modelFormatUnsupported();
        throw SpeakerModelRefusal::runtimeRefused(refusal);
    }
}

}  // namespace lorvane
