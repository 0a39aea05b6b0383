#pragma once

#include "Platform/Http/DomainError.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportFault.h"

#include <exception>
#include <string>
#include <vector>

namespace lorvane {

// Why a downloaded speech model cannot be run, worded for the user in English
// (what()) and Russian: errors of the domain "LorvaneSpeechModel". The
// speech package's own text follows as the detail.
class SpeechModelRefusal : public platform::DomainError {
public:
    static constexpr const char* domainName = "LorvaneSpeechModel";
    enum Code : long {
        mismatchedParts = 1,     // the graphs' widths disagree with each other or the vocabulary
        unusableVocabulary = 2,  // vocab.txt: no "<blk>", not last, malformed, unreadable
        unusableSettings = 3,    // config.json
        unknownOperators = 4,    // a graph uses operators the runtime lacks
        unusableWeights = 5,     // a graph's data file: missing, outside its folder or too short
    };

    // The package's account of what is wrong with the export, in English,
    // worded anew in Russian.
    static SpeechModelRefusal partsDoNotFit(const vokaline::ParakeetExportFault& fault);
    static SpeechModelRefusal vocabularyUnusable(const std::string& file, const vokaline::ParakeetExportFault& fault);
    static SpeechModelRefusal settingsUnusable(const std::string& file, const vokaline::ParakeetExportFault& fault);
    // Every missing operator named, as the runtime lists them.
    static SpeechModelRefusal weightsUnusable(const std::string& detail);
    static SpeechModelRefusal operatorsMissing(const std::string& file, const std::vector<std::string>& operators);

private:
    SpeechModelRefusal(Code code, std::string description, std::string russianDescription);
};

// Rethrows an error of loading the recognizer's export, or of a transcription
// whose predictions gave other widths than the load found: the package's
// refusals of a model that cannot be used as a SpeechModelRefusal (the cause
// goes to the log), anything else as it is. A vocabulary whose size differs
// from the joint's token outputs is refused as parts that do not fit.
[[noreturn]] void rethrowLoadFailure(const std::exception_ptr& error);

}  // namespace lorvane
