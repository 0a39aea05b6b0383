/*
 * Loads the offline diarizer's segmentation, embedding, PldaRho and FBank models from a cached
 * repository and reads the PLDA psi vector that goes with them. `load` resolves the directory,
 * loads the first three models in one call with every compute unit and FBank in a second call on
 * the CPU only, both wrapped by `loadWithCacheRepair`. It then takes each model out of the
 * returned map by file name and, once every model is loaded, reads psi. `loadPLDAPsi` looks for
 * the parameters file in four places, walks `tensors.psi.data_base64`, decodes it and turns each
 * group of four bytes into one float.
 */
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizerModels.h"

#include "Platform/Base64.h"
#include "Platform/Files/FileContents.h"
#include "Platform/JSON/JsonReader.h"
#include "Vokaline/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Vokaline/Hub/Catalogue/ModelNames.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/Download/ModelCacheRepair.h"
#include "Vokaline/Shared/AppLogger.h"
#include "Vokaline/Shared/SystemInfo.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace vokaline {

namespace {

namespace fs = std::filesystem;

// The parameters file holds a few kilobytes; anything past this is not one.
constexpr std::uintmax_t kMaximumParametersSize = 64 * 1024 * 1024;

// A function-local static, so the logger is built on first use and shared by every later call.
const AppLogger& offlineDiarizerModelsLogger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

// Copies a catalogue name into a `std::string`, the type that the name lists and the error
// factories take.
std::string name(std::string_view text) { return std::string(text); }

// One loading call, repaired once (deleting the cached repository) when it fails online.
DownloadUtils::LoadedModels loadWithRepair(const std::vector<std::string>& names, const fs::path& directory,
                                           coreml::MLComputeUnits units, const DownloadProgressHandler& progress,
                                           std::stop_token stop) {
    // The lambda captures by reference and is handed straight to `loadWithCacheRepair` with the
    // repository folder `directory / folderName(Repo::diarizer)`, so it is only run while this
    // call is active.
    return loadWithCacheRepair(offlineDiarizerModelsLogger(), directory / repo::folderName(Repo::diarizer), [&] {
        return DownloadUtils::loadModelsOnce(Repo::diarizer, names, directory, units, "offline", progress, stop);
    });
}

// Looks up a model by its file name. Both a missing entry and a null pointer throw
// `modelNotLoaded`, and the error names the model rather than the file.
std::shared_ptr<coreml::MLModel> take(DownloadUtils::LoadedModels& models, std::string_view file,
                                      std::string_view modelName) {
    const auto found = models.find(std::string(file));
    if (found == models.end() || !found->second) throw OfflineDiarizationError::modelNotLoaded(name(modelName));
    return found->second;
}

// Only the standard alphabet and padding count; everything else (line breaks,
// spaces, URL-safe letters) is dropped before decoding.
std::string base64Characters(const std::string& text) {
    // The kept text is never longer than the input, so one reservation is enough.
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
            c == '=')
            kept.push_back(c);
    return kept;
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& from,
                                                  const std::optional<coreml::MLModelConfiguration>&,
                                                  const DownloadProgressHandler& progressHandler,
                                                  std::stop_token stop) {
    // With no folder given, the package's default models directory is used.
    const fs::path directory = from ? *from : defaultModelsDirectory();
    offlineDiarizerModelsLogger().info("Loading offline diarization models from " + directory.string());
    const auto started = std::chrono::steady_clock::now();
    SystemInfo::logOnce(DownloadUtils::logger());

    namespace names = ModelNames::OfflineDiarizer;
    // Segmentation, Embedding and PldaRho share one loading call. If any of the three is missing
    // from the result, `take` throws before FBank is loaded.
    auto models = loadWithRepair({name(names::segmentationFile), name(names::embeddingFile), name(names::pldaRhoFile)},
                                 directory, coreml::MLComputeUnits::all, progressHandler, stop);
    OfflineDiarizerModels result;
    result.segmentationModel = take(models, names::segmentationFile, names::segmentation);
    result.embeddingModel = take(models, names::embeddingFile, names::embedding);
    result.pldaRhoModel = take(models, names::pldaRhoFile, names::pldaRho);
    SystemInfo::logOnce(DownloadUtils::logger());

    // FBank has its own call because it needs the CPU-only compute units, so it gets its own
    // repair attempt too.
    auto fbank =
        loadWithRepair({name(names::fbankFile)}, directory, coreml::MLComputeUnits::cpuOnly, progressHandler, stop);
    result.fbankModel = take(fbank, names::fbankFile, names::fbank);
    // psi is read only after every model has loaded, so a missing parameters file is reported
    // after any downloads have finished.
    result.pldaPsi = loadPLDAPsi(directory);

    // The duration covers the whole load, downloads and the psi read included. For example, 3.456
    // s is logged as "3.46s" by the `%.2f` format below.
    result.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2f", result.compilationDuration);
    offlineDiarizerModelsLogger().info(std::string("Offline diarization models ready (compile: ") + seconds +
                                       "s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)");
    return result;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
    const std::string fileName(ModelNames::OfflineDiarizer::pldaParameters);
    // Candidates are tried in this order and the first one that exists wins. The `error_code`
    // overload of `exists` makes a path that cannot be checked count as absent instead of
    // throwing.
    const std::vector<fs::path> candidates = {
        directory / fileName,
        directory / "speaker-diarization" / fileName,
        directory / "speaker-diarization-coreml" / fileName,
        directory / "speaker-diarization-offline" / fileName,
    };
    const fs::path* found = nullptr;
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (fs::exists(candidate, error)) {
            found = &candidate;
            break;
        }
    }
    if (!found)
        throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());

    // The size cap makes an oversized file fail inside `readFileContents` rather than being
    // parsed.
    const nlohmann::json json = platform::parseJson(platform::readFileContents(*found, kMaximumParametersSize));
    const auto decodeFailure = [] {
        return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    };
    // Every missing or wrongly typed step on the path `tensors` → `psi` → `data_base64` raises the
    // same decode error.
    if (!json.is_object()) throw decodeFailure();
    const auto tensors = json.find("tensors");
    if (tensors == json.end() || !tensors->is_object()) throw decodeFailure();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) throw decodeFailure();
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string()) throw decodeFailure();
    // Characters outside the standard alphabet are stripped first, so a failed decode means the
    // remaining characters are malformed.
    const auto bytes = platform::base64::decode(base64Characters(data->get<std::string>()));
    if (!bytes) throw decodeFailure();
    // Fewer than four bytes cannot hold even one float.
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");

    // One value per whole group of four bytes; trailing bytes are dropped. For example, 10 bytes
    // give 2 values.
    std::vector<double> values(bytes->size() / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        // The bytes are assembled little-endian whatever the host order, with byte 0 as the
        // lowest. For example, the bytes 00 00 80 3F give 0x3F800000.
        const uint32_t bits = static_cast<uint32_t>((*bytes)[4 * i]) | static_cast<uint32_t>((*bytes)[4 * i + 1]) << 8 |
                              static_cast<uint32_t>((*bytes)[4 * i + 2]) << 16 |
                              static_cast<uint32_t>((*bytes)[4 * i + 3]) << 24;
        float value;
        // `memcpy` reinterprets the 32 bits as a float without breaking aliasing rules, so
        // 0x3F800000 becomes 1.0f.
        std::memcpy(&value, &bits, sizeof value);
        // Each value is widened to double for the clustering stages.
        values[i] = value;
    }
    return values;
}

}  // namespace vokaline
