#include "LorvaneCore/Diarization/PublishedDiarizerSource.h"

#include "LorvaneCore/Diarization/SpeakerModelRefusal.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ListedModelFileRefusal.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "Platform/Files/FileContents.h"
#include "Platform/LocalizedDescription.h"
#include "Vokaline/Diarizer/Offline/Core/ExportedDiarizerGraphs.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/ListedRepository/ListedRepository.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

using vokaline::ListedRepository;
using Place = SpeakerModelRefusal::Place;

constexpr std::uintmax_t largestKeptListingBytes = 1 << 20;

bool isGraphFile(const std::string& path) { return path.size() > 5 && path.ends_with(".onnx"); }

// The graph a kept listing names, when it names exactly one.
std::optional<std::string> keptGraphFile(const fs::path& folder) {
    try {
        const auto json = nlohmann::json::parse(
            platform::readFileContents(folder / ListedRepository::listingFileName, largestKeptListingBytes));
        const auto& files = json.at("files");
        if (!files.is_array() || files.size() != 1) return std::nullopt;
        const auto path = files[0].at("path").get<std::string>();
        if (!isGraphFile(path)) return std::nullopt;
        return path;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The graphs lying as regular files at the top of a folder, by name.
std::vector<std::string> graphFilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code statusError;
        const std::string name = entry->path().filename().string();
        if (fs::is_regular_file(entry->symlink_status(statusError)) && !statusError && isGraphFile(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The listed bytes of a repository's files: from its kept listing, else the
// hub's (kept for the download that follows).
std::int64_t listedBytes(ListedRepository& repository) {
    if (auto kept = repository.keptListing()) return kept->totalBytes();
    return refusingListedFiles(ListedModel::speakerModels, [&] { return repository.fetchListing(); }).totalBytes();
}

void downloadFiles(ListedRepository& repository, bool force) {
    refusingListedFiles(ListedModel::speakerModels, [&] { repository.download(force); });
}

void verifyFolder(ListedRepository& repository) {
    const auto state = refusingListedFiles(ListedModel::speakerModels, [&] { return repository.verify(); });
    if (state == ListedRepository::FolderState::placedByHand)
        log("Диаризация: файлы " + repository.repository() + " в " + repository.folder().string() +
            " положены вручную, без списка с хаба — не проверены");
}

// Makes a repository's folder complete and checked; a folder that fails its
// check is fetched once more (the files that pass it stay as they are).
void fetchChecked(ListedRepository& repository, const std::function<void(std::int64_t)>& guard) {
    downloadFiles(repository, false);
    try {
        verifyFolder(repository);
        return;
    } catch (const std::exception& error) {
        log("Диаризация: проверка " + repository.repository() +
            " не прошла, качаю заново один раз: " + platform::localizedDescription(error));
    }
    guard(listedBytes(repository));
    downloadFiles(repository, true);
    verifyFolder(repository);
}

// One preparation at a time in the process: they share the cache folders.
std::mutex& preparationMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

fs::path publishedDiarizerCacheDirectory() {
    return vokaline::MLModelConfigurationUtils::defaultModelsDirectory() / "speaker-diarization-onnx";
}

PublishedDiarizerSource::PublishedDiarizerSource(fs::path folder, FreeDiskSpaceSource freeSpace)
    : folder_(std::move(folder)), freeSpace_(std::move(freeSpace)) {}

std::string PublishedDiarizerSource::embeddingGraphFile() {
    const fs::path folder = embeddingFolder();
    if (auto kept = keptGraphFile(folder)) return *kept;
    if (!fs::exists(fs::symlink_status(folder / ListedRepository::listingFileName))) {
        const auto placed = graphFilesIn(folder);
        if (placed.size() == 1) return placed.front();
        if (placed.size() > 1)
            throw SpeakerModelRefusal::embeddingGraphAmbiguous(Place::folder, folder.string(), placed);
    }
    const std::string repository(speakerEmbeddingRepository);
    std::vector<std::string> listed;
    for (const auto& entry : ListedRepository::listFolder(repository, ""))
        if (entry.type == "file" && isGraphFile(entry.path)) listed.push_back(entry.path);
    if (listed.empty()) throw SpeakerModelRefusal::embeddingGraphMissing(Place::repository, repository);
    if (listed.size() > 1) throw SpeakerModelRefusal::embeddingGraphAmbiguous(Place::repository, repository, listed);
    return listed.front();
}

std::int64_t PublishedDiarizerSource::listedDownloadBytes() {
    std::lock_guard lock(preparationMutex());
    ListedRepository segmentation(std::string(speakerSegmentationRepository), {std::string(speakerSegmentationGraph)},
                                  segmentationFolder());
    ListedRepository embedding(std::string(speakerEmbeddingRepository), {embeddingGraphFile()}, embeddingFolder());
    return listedBytes(segmentation) + listedBytes(embedding);
}

vokaline::OfflineDiarizerModels PublishedDiarizerSource::prepare() {
    std::lock_guard lock(preparationMutex());
    const std::string embeddingGraph = embeddingGraphFile();
    ListedRepository segmentation(std::string(speakerSegmentationRepository), {std::string(speakerSegmentationGraph)},
                                  segmentationFolder());
    ListedRepository embedding(std::string(speakerEmbeddingRepository), {embeddingGraph}, embeddingFolder());
    const auto guard = [this](std::int64_t bytes) { assertSufficientDiskSpaceForSpeakerModels(bytes, freeSpace_); };

    // A folder a cut-off download left behind is no cache: the guard counts it.
    std::int64_t missingBytes = 0;
    for (ListedRepository* repository : {&segmentation, &embedding})
        if (!repository->holdsEveryFile()) missingBytes += listedBytes(*repository);
    if (missingBytes > 0) {
        log("Диаризация: качаю модели разделения говорящих (" +
            formattedByteCount(static_cast<std::uint64_t>(missingBytes), InterfaceLanguage::russian) + ")…");
        guard(missingBytes);
    }
    fetchChecked(segmentation, guard);
    fetchChecked(embedding, guard);
    try {
        return vokaline::ExportedDiarizerGraphs::loadModels(segmentationFolder() / speakerSegmentationGraph,
                                                            embeddingFolder() / embeddingGraph);
    } catch (...) {
        rethrowSpeakerModelLoadFailure(std::current_exception());
    }
}

}  // namespace lorvane
