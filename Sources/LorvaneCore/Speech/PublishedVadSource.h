#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace vokaline {
class VadManager;
}

namespace lorvane {

// The hub repository of the voice activity model's published ONNX file (the
// Silero graph as its authors release it) and the file in it.
inline constexpr std::string_view publishedVadRepository = "deepghs/silero-vad-onnx";
inline constexpr std::string_view publishedVadGraph = "silero_vad.onnx";

// <support>/Models/silero-vad-onnx, beside the compiled bundles' folders.
std::filesystem::path publishedVadCacheDirectory();

// The voice activity detector on the published file: fetched with the hub's
// listing kept beside it, checked against it before each load (a refused file
// is fetched once more), or used as it is when placed there by hand (with a
// log line saying it is not verified); the graph is then run as it lies,
// its interface checked first. Throws ListedModelFileRefusal for a file
// still refused after a second fetch, the hub client's errors, the runtime's
// MLModelError for a file it cannot run and VadError::modelLoadingFailed
// for a graph of another interface.
std::shared_ptr<vokaline::VadManager> loadPublishedVad(
    const std::filesystem::path& folder = publishedVadCacheDirectory());

}  // namespace lorvane
