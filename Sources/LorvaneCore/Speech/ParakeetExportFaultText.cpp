/*
 * Turns a fault found while checking the recognizer's exported files into one Russian phrase.
 * russianExportFaultText dispatches on the reason. Graph faults (a missing input, a wrong rank,
 * open or differing sizes, a token count mismatch) go to graphDescription. That function builds
 * its phrase from a place, in genitive or comparison form, and from a dimension's name. A read
 * failure becomes the POSIX error's Russian description. Vocabulary and config faults each get a
 * fixed sentence filled from the fault's found, expected, name or text fields.
 */
#include "LorvaneCore/Speech/ParakeetExportFaultText.h"

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "Platform/CoreML/MLModelDescription.h"
#include "Platform/Files/PosixError.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportModels.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportVocabulary.h"

namespace lorvane {

namespace {

using Fault = vokaline::ParakeetExportFault;
using ExportPlace = vokaline::ParakeetExportPlace;
using Reason = Fault::Reason;

std::string numberText(int64_t value) { return std::to_string(value); }

std::string inGuillemets(const std::string& text) { return "«" + text + "»"; }

// "входа «targets» в decoder_joint-model.onnx", "ключа features_size в config.json".
std::string placeGenitive(const ExportPlace& place) {
    // The key case breaks to the shared return after the switch, so the switch lists every kind
    // with no default label.
    switch (place.kind) {
        case ExportPlace::Kind::input: return "входа " + inGuillemets(place.name) + " в " + place.file;
        case ExportPlace::Kind::output: return "выхода " + inGuillemets(place.name) + " в " + place.file;
        case ExportPlace::Kind::key: break;
    }
    return "ключа " + place.name + " в " + place.file;
}

// The side of a comparison: "у входа «a» в x.onnx", or a key as "features_size в config.json".
std::string comparedSide(const ExportPlace& place) {
    if (place.kind == ExportPlace::Kind::key) return place.name + " в " + place.file;
    return "у " + placeGenitive(place);
}

struct DimensionName {
    const char* name;    // "ширина кадра"
    const char* notSet;  // "не задана" / "не задано"
};

// Each dimension carries its own form of "not set", since the Russian participle must agree in
// gender with the noun (ширина takes не задана, число takes не задано).
DimensionName dimensionName(Fault::Dimension dimension) {
    switch (dimension) {
        case Fault::Dimension::featureCount: return {"число признаков", "не задано"};
        case Fault::Dimension::frameWidth: return {"ширина кадра", "не задана"};
        case Fault::Dimension::layerCount: return {"число слоёв", "не задано"};
        case Fault::Dimension::stateWidth: return {"ширина состояния", "не задана"};
        case Fault::Dimension::logitCount: break;
    }
    return {"число выходов", "не задано"};
}

std::string graphDescription(const Fault& fault) {
    const DimensionName dimension = dimensionName(fault.dimension);
    switch (fault.reason) {
        case Reason::featureMissing: return "нет " + placeGenitive(fault.place) + ", а он нужен распознаванию";
        case Reason::rankMismatch:
            // For rankMismatch, expected is the rank recognition needs, set against the actual
            // shape.
            return comparedSide(fault.place) + " форма " + coreml::describeShape(fault.shape) +
                   ", а распознаванию нужна размерность " + numberText(fault.expected);
        case Reason::sizeOpen:
            return std::string(dimension.name) + " " + comparedSide(fault.place) + " " + dimension.notSet + " (форма " +
                   coreml::describeShape(fault.shape) + ")";
        case Reason::sizesDiffer:
            // found belongs to place and expected to other, so the phrase reads "this one has
            // found, while that one has expected".
            return std::string(dimension.name) + " " + comparedSide(fault.place) + " — " + numberText(fault.found) +
                   ", а " + comparedSide(fault.other) + " — " + numberText(fault.expected);
        default: break;
    }
    // The vocabulary's tokens against the joint's logits.
    const int64_t durations = vokaline::ParakeetExportModels::durationCount;
    const int64_t outputs = fault.expected - durations;
    // pluralizeRU is given the Russian singular, few and many forms, so each count is followed by
    // the matching noun form.
    return "в словаре " + std::string(vokaline::ParakeetExportVocabulary::fileName) + " " + numberText(fault.found) +
           " " + pluralizeRU(fault.found, "строка", "строки", "строк") + " вместе с «<blk>», а выход " +
           inGuillemets(fault.place.name) + " в " + fault.place.file + " даёт " + numberText(outputs) + " " +
           pluralizeRU(outputs, "выход", "выхода", "выходов") + " для токенов (" + numberText(fault.expected) + " " +
           pluralizeRU(fault.expected, "выход", "выхода", "выходов") + " без " + numberText(durations) +
           " длительностей)";
}

}  // namespace

std::string russianExportFaultText(const Fault& fault) {
    switch (fault.reason) {
        case Reason::featureMissing:
        case Reason::rankMismatch:
        case Reason::sizeOpen:
        case Reason::sizesDiffer:
        case Reason::tokensDiffer: return graphDescription(fault);
        case Reason::unreadable:
            // For unreadable, found holds the errno value, shown through the platform's POSIX
            // error in Russian.
            return platform::PosixError(static_cast<int>(fault.found))
                .localizedDescription(platform::DescriptionLanguage::russian);
        case Reason::lineMalformed: return "строка " + numberText(fault.found) + " не в виде «кусок номер»";
        case Reason::tooManyLines: return "больше " + numberText(fault.expected) + " строк";
        case Reason::blankMissing: return "нет строки «<blk>»";
        case Reason::blankNotLast:
            return "строка «<blk>» стоит " + numberText(fault.found) + "-й из " + numberText(fault.expected) +
                   ", а не последней";
        case Reason::idOutOfOrder:
            return "у строки " + numberText(fault.expected + 1) + " номер " + numberText(fault.found) +
                   ", а должен быть " + numberText(fault.expected);
        case Reason::notJSON: return "это не JSON";
        case Reason::notObject: return "это не объект JSON";
        case Reason::notString: return "значение " + inGuillemets(fault.place.name) + " — не строка";
        case Reason::notPositive:
            return "значение " + inGuillemets(fault.place.name) + " — не целое положительное число";
        case Reason::modelTypeUnsupported:
            return "тип модели " + inGuillemets(fault.text) +
                   " — не распознаватель токенов и длительностей («nemo-conformer-tdt»)";
        case Reason::featureCountUnsupported:
            return "«features_size» равно " + numberText(fault.found) + ", а входной блок даёт " +
                   numberText(fault.expected) + " признаков";
        // subsamplingUnsupported breaks out to the shared return below, so each reason has a case
        // and the switch needs no default.
        case Reason::subsamplingUnsupported: break;
    }
    return "«subsampling_factor» равно " + numberText(fault.found) + ", а кадр распознавателя — " +
           numberText(fault.expected) + " кадров признаков";
}

}  // namespace lorvane
