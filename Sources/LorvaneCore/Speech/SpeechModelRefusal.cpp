/*
 * Turns the speech package's and the model runtime's load refusals into SpeechModelRefusal errors
 * with English and Russian texts. The three export factories put the package's fault text after a
 * fixed lead. runtimeRefused maps the runtime's code to one of three refusal codes and takes both
 * texts from modelRuntimeRefusalTexts. rethrowLoadFailure rethrows the stored error, catches those
 * two error types, logs the cause and throws the translation. Any other exception, and a package
 * error with no export fault, escapes unchanged.
 */
#include "LorvaneCore/Speech/SpeechModelRefusal.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ModelRuntimeRefusalText.h"
#include "LorvaneCore/Speech/ParakeetExportFaultText.h"
#include "Platform/CoreML/MLModelError.h"
#include "Vokaline/ASR/Parakeet/AsrModelsError.h"

namespace lorvane {

SpeechModelRefusal::SpeechModelRefusal(Code code, std::string description, std::string russianDescription)
    : platform::DomainError(domainName, code, std::move(description), std::move(russianDescription)) {}

SpeechModelRefusal SpeechModelRefusal::partsDoNotFit(const vokaline::ParakeetExportFault& fault) {
    return {Code::mismatchedParts,
            "The parts of the downloaded speech model do not fit together: " + fault.description(),
            "Части скачанной модели распознавания не подходят друг к другу: " + russianExportFaultText(fault)};
}

SpeechModelRefusal SpeechModelRefusal::vocabularyUnusable(const std::string& file,
                                                          const vokaline::ParakeetExportFault& fault) {
    using Reason = vokaline::ParakeetExportFault::Reason;
    // Both blank faults add the hint that the last line must be "<blk>"; any other vocabulary
    // fault gets only the package's text.
    const bool blank = fault.reason == Reason::blankMissing || fault.reason == Reason::blankNotLast;
    return {Code::unusableVocabulary,
            "The speech model's vocabulary " + file + " cannot be used" +
                (blank ? " (it must end with the \"<blk>\" line)" : "") + ": " + fault.description(),
            "Словарь модели распознавания " + file + " не годится" +
                (blank ? " (последней в нём должна идти строка «<blk>»)" : "") + ": " + russianExportFaultText(fault)};
}

SpeechModelRefusal SpeechModelRefusal::settingsUnusable(const std::string& file,
                                                        const vokaline::ParakeetExportFault& fault) {
    return {Code::unusableSettings,
            "The speech model's settings file " + file + " cannot be used: " + fault.description(),
            "Файл настроек модели распознавания " + file + " не годится: " + russianExportFaultText(fault)};
}

SpeechModelRefusal SpeechModelRefusal::runtimeRefused(const coreml::MLModelError& error) {
    using RuntimeCode = coreml::MLModelError::Code;
    // Only missingOperators and externalDataInvalid have codes of their own; every other runtime
    // code becomes unrunnableGraph.
    const Code code = error.code() == RuntimeCode::missingOperators      ? Code::unknownOperators
                      : error.code() == RuntimeCode::externalDataInvalid ? Code::unusableWeights
                                                                         : Code::unrunnableGraph;
    auto [english, russian] = modelRuntimeRefusalTexts(error, ListedModel::recognizer);
    return {code, std::move(english), std::move(russian)};
}

void rethrowLoadFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const vokaline::AsrModelsError& refusal) {
        using Kind = vokaline::AsrModelsError::Kind;
        // With no export fault there is nothing to word anew, so the package error goes on as it
        // is.
        if (!refusal.fault()) throw;
        const vokaline::ParakeetExportFault& fault = *refusal.fault();
        // Only the file name, without its folder, goes into the texts.
        const std::string file = refusal.file().filename().string();
        log(std::string("ASR: ") + refusal.what());
        // Tested before the kind checks below, so a vocabulary whose token count differs from the
        // joint's outputs is reported as parts that do not fit, not as an unusable vocabulary.
        if (refusal.kind() == Kind::shapeMismatch ||
            fault.reason == vokaline::ParakeetExportFault::Reason::tokensDiffer)
            throw SpeechModelRefusal::partsDoNotFit(fault);
        if (refusal.kind() == Kind::vocabularyInvalid) throw SpeechModelRefusal::vocabularyUnusable(file, fault);
        // Every remaining kind that carries a fault is worded as a settings-file fault.
        throw SpeechModelRefusal::settingsUnusable(file, fault);
    } catch (const coreml::MLModelError& refusal) {
        log(std::string("ASR: ") + refusal.what());
        // Every runtime error is translated here, not only a foreign format.
        throw SpeechModelRefusal::runtimeRefused(refusal);
    }
}

}  // namespace lorvane
