#pragma once

#include "Platform/Http/DomainError.h"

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
        unusableVocabulary = 2,  // vocab.txt: no "<blk>", not last, malformed
        unusableSettings = 3,    // config.json
        unknownOperators = 4,    // a graph uses operators the runtime lacks
        unusableWeights = 5,     // a graph's data file: missing, outside its folder or too short
    };

    static SpeechModelRefusal partsDoNotFit(const std::string& detail);
    static SpeechModelRefusal vocabularyUnusable(const std::string& file, const std::string& detail);
    static SpeechModelRefusal settingsUnusable(const std::string& file, const std::string& detail);
    // Every missing operator named, as the runtime lists them.
    static SpeechModelRefusal weightsUnusable(const std::string& detail);
    static SpeechModelRefusal operatorsMissing(const std::string& file, const std::vector<std::string>& operators);

private:
    SpeechModelRefusal(Code code, std::string description, std::string russianDescription);
};

// Rethrows an error of loading the recognizer's export: the package's
// refusals of a model that cannot be used as a SpeechModelRefusal (the cause
// goes to the log), anything else as it is.
[[noreturn]] void rethrowLoadFailure(const std::exception_ptr& error);

}  // namespace lorvane
