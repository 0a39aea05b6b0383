#pragma once

#include "LorvaneCore/ModelIntegrity/SpeechModelDiskSpace.h"
#include "LorvaneCore/Shared/SpeechEncoderPrecision.h"
#include "LorvaneCore/Speech/SpeechRecognizer.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vokaline {
class ListedRepository;
}

namespace lorvane {

// The hub repository of the recognizer's public ONNX export.
inline constexpr std::string_view parakeetExportRepository = "istupakov/parakeet-tdt-0.6b-v3-onnx";

// The files a load needs for a precision, by their public names.
std::vector<std::string> parakeetExportFiles(SpeechEncoderPrecision precision);

// <support>/Models/parakeet-tdt-0.6b-v3-onnx, beside the compiled bundle's
// folder. Both precisions share it (the decoder and vocabulary are the same).
std::filesystem::path parakeetExportCacheDirectory();

// The recognizer from the public export: the files fetched with the hub's
// listing into their own cache folder, checked against it before each load
// (or used as they are when placed there by hand), and loaded as they lie.
// The graphs' prepared copies are kept beside them while the download's
// headroom stays free (PreparedWeightsKeeping), the free space read through
// `freeSpace` (the volume's real figure when empty).
std::shared_ptr<SpeechRecognizerSource> parakeetExportRecognizerSource(SpeechEncoderPrecision precision,
                                                                       FreeDiskSpaceSource freeSpace = {});

}  // namespace lorvane
