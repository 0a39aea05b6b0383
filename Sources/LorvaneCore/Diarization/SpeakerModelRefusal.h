#pragma once

#include "Platform/Http/DomainError.h"

#include <exception>
#include <string>
#include <vector>

namespace coreml {
class MLModelError;
}

namespace lorvane {

// Why the speaker models cannot be fetched or run, worded for the user in
// English (what()) and Russian: errors of the domain "LorvaneSpeakerModel".
class SpeakerModelRefusal : public platform::DomainError {
public:
    static constexpr const char* domainName = "LorvaneSpeakerModel";
    enum Code : long {
        noEmbeddingGraph = 1,        // the embedding's repository or folder holds no .onnx file
        severalEmbeddingGraphs = 2,  // it holds more than one, and which to use is unclear
        unknownOperators = 3,        // a graph uses operators the runtime lacks
        unusableGraph = 4,           // a graph's inputs or outputs are not what the diarizer reads
        unrunnableGraph = 5,         // the runtime cannot read a graph or run it: damaged, cut short, failing
    };

    // Where the embedding's graph was looked for: the hub repository's
    // listing, or a folder filled by hand.
    enum class Place { repository, folder };

    static SpeakerModelRefusal embeddingGraphMissing(Place place, const std::string& name);
    static SpeakerModelRefusal embeddingGraphAmbiguous(Place place, const std::string& name,
                                                       const std::vector<std::string>& files);
    // The runtime's refusal to load or run one of the graphs, worded from its
    // code and the graph's file name (a missing operator named, as the
    // runtime lists them).
    static SpeakerModelRefusal runtimeRefused(const coreml::MLModelError& error);
    // `detail` and `russianDetail` say what is wrong with the graph.
    static SpeakerModelRefusal graphUnusable(const std::string& detail, const std::string& russianDetail);

private:
    SpeakerModelRefusal(Code code, std::string description, std::string russianDescription);
};

// Rethrows an error of loading the speaker graphs, or of a run that found a
// graph giving other widths than the stages read or failing in the runtime:
// the package's and the runtime's refusals of a graph that cannot be used as
// a SpeakerModelRefusal, a model in another runtime's format as
// DiarizationError::modelFormatUnsupported (the cause goes to the log either
// way), anything else as it is.
[[noreturn]] void rethrowSpeakerModelLoadFailure(const std::exception_ptr& error);

}  // namespace lorvane
