/*
 * Maps each Repo case to its remote name, an optional sub-path and a local folder name, all read
 * from one table row found by the case's integer value. rawValue prefixes the owner to the full
 * name, and remotePath keeps only the part before the first slash. folderName uses the row's own
 * folder or falls back to the name with every "-coreml" removed. fromRawValue inverts rawValue by
 * scanning allCases.
 */
#include "Vokaline/Hub/Catalogue/Repo.h"

namespace vokaline::repo {

namespace {

// The trailing slash lets rawValue and remotePath join owner and name by plain concatenation.
constexpr const char* owner = "Orrisant/";

// Holds one repository's texts. A null subPath or folderName selects the fallback described in the
// field comments.
struct Row {
    const char* name;
    const char* subPath;     // nullptr: none
    const char* folderName;  // nullptr: name without every "-coreml"
};

// One row per case, in the enumeration's order.
constexpr std::array<Row, 32> rows = {{
    {"silero-vad-coreml", nullptr, nullptr},
    {"parakeet-tdt-0.6b-v3-coreml", nullptr, nullptr},
    {"parakeet-tdt-0.6b-v2-coreml", nullptr, nullptr},
    {"parakeet-ctc-110m-coreml", nullptr, "parakeet-ctc-110m-coreml"},
    {"parakeet-ctc-0.6b-coreml", nullptr, "parakeet-ctc-0.6b-coreml"},
    {"sensevoice-small-coreml", nullptr, nullptr},
    {"paraformer-large-zh-coreml", nullptr, nullptr},
    {"parakeet-0.6b-ja-coreml", nullptr, "parakeet-ja"},
    {"parakeet-realtime-eou-120m-coreml/160ms", "160ms", "parakeet-eou-streaming/160ms"},
    {"parakeet-realtime-eou-120m-coreml/320ms", "320ms", "parakeet-eou-streaming/320ms"},
    {"parakeet-realtime-eou-120m-coreml/1280ms", "1280ms", "parakeet-eou-streaming/1280ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {"nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {"parakeet-unified-en-0.6b-coreml", nullptr, nullptr},
    {"Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", nullptr, "nemotron-multilingual"},
    {"speaker-diarization-coreml", nullptr, nullptr},
    {"kokoro-82m-coreml", nullptr, "kokoro"},
    {"kokoro-82m-coreml/ANE", "ANE", "kokoro-82m-coreml/ANE"},
    {"kokoro-82m-coreml/ANE-zh", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {"kokoro-82m-coreml/ANE-ja", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {"diar-streaming-sortformer-coreml", nullptr, "sortformer"},
    {"ls-eend-coreml/optimized/ami", "optimized/ami", "ls-eend/ami"},
    {"ls-eend-coreml/optimized/ch", "optimized/ch", "ls-eend/ch"},
    {"ls-eend-coreml/optimized/dih2", "optimized/dih2", "ls-eend/dih2"},
    {"ls-eend-coreml/optimized/dih3", "optimized/dih3", "ls-eend/dih3"},
    {"pocket-tts-coreml", nullptr, nullptr},
    {"charsiu-g2p-byt5-coreml", nullptr, nullptr},
    {"parakeet-tdt-ctc-110m-coreml", nullptr, "parakeet-tdt-ctc-110m"},
    {"cohere-transcribe-03-2026-coreml/q8", "q8", "cohere-transcribe/q8"},
    {"StyleTTS-2-coreml/iteration_3/compiled", "iteration_3/compiled", "styletts2"},
    {"supertonic-3-coreml", nullptr, "supertonic-3"},
}};

const Row& row(Repo repo) { return rows.at(static_cast<size_t>(repo)); }

std::string removingEvery(std::string text, std::string_view piece) {
    // Searches again from the erase point, so a piece made whole by an earlier removal is found
    // too. For example, "silero-vad-coreml" becomes "silero-vad".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
        text.erase(at, piece.size());
    }
    return text;
}

}  // namespace

std::string name(Repo repo) { return row(repo).name; }

std::string rawValue(Repo repo) { return owner + name(repo); }

// For "parakeet-realtime-eou-120m-coreml/160ms" this gives the owner plus
// "parakeet-realtime-eou-120m-coreml". With no slash, find returns npos and substr keeps the whole
// name.
std::string remotePath(Repo repo) {
    std::string repositoryName = name(repo);
    return owner + repositoryName.substr(0, repositoryName.find('/'));
}

std::optional<std::string> subPath(Repo repo) {
    if (row(repo).subPath == nullptr) return std::nullopt;
    return std::string(row(repo).subPath);
}

// For "parakeet-tdt-0.6b-v3-coreml", whose row has no folder, the result is
// "parakeet-tdt-0.6b-v3".
std::string folderName(Repo repo) {
    if (row(repo).folderName != nullptr) return row(repo).folderName;
    return removingEvery(name(repo), "-coreml");
}

// A linear scan that builds each rawValue in turn. Only an exact, case-sensitive match returns a
// case.
std::optional<Repo> fromRawValue(std::string_view text) {
    for (Repo repo : allCases) {
        if (rawValue(repo) == text) return repo;
    }
    return std::nullopt;
}

}  // namespace vokaline::repo
