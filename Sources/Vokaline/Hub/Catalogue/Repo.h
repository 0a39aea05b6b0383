#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vokaline {

// The model repositories on the hub, in catalogue order.
enum class Repo {
    vad,
    parakeetV3,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    styletts2,
    supertonic3,
};

namespace repo {

inline constexpr std::array<Repo, 32> allCases = {
    Repo::vad,
    Repo::parakeetV3,
    Repo::parakeetV2,
    Repo::parakeetCtc110m,
    Repo::parakeetCtc06b,
    Repo::senseVoiceSmall,
    Repo::paraformerLargeZh,
    Repo::parakeetJa,
    Repo::parakeetEou160,
    Repo::parakeetEou320,
    Repo::parakeetEou1280,
    Repo::nemotronStreaming2240,
    Repo::nemotronStreaming1120,
    Repo::nemotronStreaming560,
    Repo::parakeetUnified,
    Repo::nemotronMultilingual,
    Repo::diarizer,
    Repo::kokoro,
    Repo::kokoroAne,
    Repo::kokoroAneZh,
    Repo::kokoroAneJa,
    Repo::sortformer,
    Repo::lseendAmi,
    Repo::lseendCallHome,
    Repo::lseendDihard2,
    Repo::lseendDihard3,
    Repo::pocketTts,
    Repo::multilingualG2p,
    Repo::parakeetTdtCtc110m,
    Repo::cohereTranscribeCoreml,
    Repo::styletts2,
    Repo::supertonic3,
};

// The repository name on the hub, with "/<subfolder designation>" for rows that have one.
std::string name(Repo repo);
// "Orrisant/" + name.
std::string rawValue(Repo repo);
// The hub repository identifier: "Orrisant/" + the part of name before its first "/".
std::string remotePath(Repo repo);
// The hub subfolder holding this row's models, if any.
std::optional<std::string> subPath(Repo repo);
// The folder below the local models folder; it may hold one "/".
std::string folderName(Repo repo);
// The case whose raw value equals the text exactly.
std::optional<Repo> fromRawValue(std::string_view rawValue);

}  // namespace repo
}  // namespace vokaline
