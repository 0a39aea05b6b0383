#pragma once

#include "Platform/Http/DomainError.h"
#include "Vokaline/ASR/Parakeet/Export/ParakeetExportFault.h"

#include <exception>
#include <string>

namespace coreml {
class MLModelError;
}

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
        unrunnableGraph = 6,     // the runtime cannot read a graph or run it: damaged, cut short, failing
    };

    // The package's account of what is wrong with the export, in English,
    // worded anew in Russian.
    static SpeechModelRefusal partsDoNotFit(const vokaline::ParakeetExportFault& fault);
    static SpeechModelRefusal vocabularyUnusable(const std::string& file, const vokaline::ParakeetExportFault& fault);
    static SpeechModelRefusal settingsUnusable(const std::string& file, const vokaline::ParakeetExportFault& fault);
    // The runtime's refusal to load or run one of the graphs, worded from its
    // code and the graph's file name (a missing operator named, as the
    // runtime lists them).
    static SpeechModelRefusal runtimeRefused(const coreml::MLModelError& error);

private:
    SpeechModelRefusal(Code code, std::string description, std::string russianDescription);
};

// Rethrows an error of loading the recognizer's export, or of a transcription
// whose predictions gave other widths than the load found or failed in the
// runtime: the package's and the runtime's refusals of a model that cannot be
// used as a SpeechModelRefusal (the cause goes to the log), anything else as
// it is. A vocabulary whose size differs from the joint's token outputs is
// refused as parts that do not fit.
[[noreturn]] void rethrowLoadFailure(const std::exception_ptr& error);

}  // namespace lorvane
