#include "LorvaneCore/Speech/SpeechModelRefusal.h"

#include "LorvaneCore/Log/Logger.h"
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

SpeechModelRefusal SpeechModelRefusal::operatorsMissing(const std::string& file,
                                                        const std::vector<std::string>& operators) {
    std::string list;
    for (const auto& name : operators) list += (list.empty() ? "" : ", ") + name;
    return {
        Code::unknownOperators, "The speech model's file " + file + " uses operators this build cannot run: " + list,
        "Файл модели распознавания " + file + " использует операции, которых эта сборка не умеет выполнять: " + list};
}

SpeechModelRefusal SpeechModelRefusal::weightsUnusable(const std::string& detail) {
    return {Code::unusableWeights,
            "The speech model's weights file beside its graph cannot be used (it is missing or shorter than the "
            "graph says): " +
                detail,
            "Файл весов рядом с графом модели распознавания не годится (его нет или он короче, чем указано в графе): " +
                detail};
}

void rethrowLoadFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const vokaline::AsrModelsError& refusal) {
        using Kind = vokaline::AsrModelsError::Kind;
        if (!refusal.fault()) throw;
        const vokaline::ParakeetExportFault& fault = *refusal.fault();
        const std::string file = refusal.file().filename().string();
        log(std::string("ASR: ") + refusal.what());
        if (refusal.kind() == Kind::shapeMismatch ||
            fault.reason == vokaline::ParakeetExportFault::Reason::tokensDiffer)
            throw SpeechModelRefusal::partsDoNotFit(fault);
        if (refusal.kind() == Kind::vocabularyInvalid) throw SpeechModelRefusal::vocabularyUnusable(file, fault);
        throw SpeechModelRefusal::settingsUnusable(file, fault);
    } catch (const coreml::MLModelError& refusal) {
        using Code = coreml::MLModelError::Code;
        if (refusal.code() != Code::missingOperators && refusal.code() != Code::externalDataInvalid) throw;
        log(std::string("ASR: ") + refusal.what());
        if (refusal.code() == Code::externalDataInvalid) throw SpeechModelRefusal::weightsUnusable(refusal.what());
        throw SpeechModelRefusal::operatorsMissing(refusal.graphFile().filename().string(), refusal.missingOperators());
    }
}

}  // namespace lorvane
