#pragma once

#include "LorvaneCore/ModelIntegrity/ModelFetchProgress.h"
#include "LorvaneCore/ModelIntegrity/SpeechModelDiskSpace.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerModels.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lorvane {

// The hub repositories of the speaker models' public ONNX exports: the
// segmentation graph at a fixed path, and the speaker-embedding graph as the
// one .onnx file at the root of its repository. The segmentation graph is the
// float one: the repository's dynamic int8 form turns the recurrent layers
// into a quantized LSTM operator the runtime does not have, and the float
// graph is only a few megabytes.
inline constexpr std::string_view speakerSegmentationRepository = "onnx-community/pyannote-segmentation-3.0";
inline constexpr std::string_view speakerSegmentationGraph = "onnx/model.onnx";
inline constexpr std::string_view speakerEmbeddingRepository = "Wespeaker/wespeaker-voxceleb-resnet34-LM";

// <support>/Models/speaker-diarization-onnx, beside the compiled bundles'
// folder: "segmentation" holds the first repository's files at their paths,
// "embedding" the second's.
std::filesystem::path publishedDiarizerCacheDirectory();

// The offline diarizer's models from the two public exports. Each folder is
// fetched with its repository's listing kept beside it, checked against it
// before each load (a refused file is fetched once more), or used as it is
// when filled by hand (with a log line saying it is not verified); the
// graphs are then loaded as they lie, with no PLDA model.
class PublishedDiarizerSource {
public:
    explicit PublishedDiarizerSource(std::filesystem::path folder = publishedDiarizerCacheDirectory(),
                                     FreeDiskSpaceSource freeSpace = {});

    std::filesystem::path segmentationFolder() const { return folder_ / "segmentation"; }
    std::filesystem::path embeddingFolder() const { return folder_ / "embedding"; }

    // The bytes the two files take as the hub lists them: from the kept
    // listings, the hub asked for the others.
    std::int64_t listedDownloadBytes();

    // Fetches whatever is missing (refused by the disk-space guard first when
    // it would not fit), verifies both folders and loads the graphs. The
    // bytes of both downloads and then the check of both folders' files go to
    // `progress` as one fetch of the speaker models. Throws
    // SpeakerModelRefusal (no or several embedding graphs, operators the
    // runtime lacks, graphs of other widths), SpeechModelCacheError for a
    // full disk, ListedFileError for a file still refused after a second
    // fetch, and the hub client's errors.
    vokaline::OfflineDiarizerModels prepare(const ModelFetchHandler& progress = {});

private:
    std::string embeddingGraphFile();

    std::filesystem::path folder_;
    FreeDiskSpaceSource freeSpace_;
};

}  // namespace lorvane
