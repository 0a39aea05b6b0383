#include "LorvaneCore/Diarization/PublishedDiarizerSource.h"

#include "LorvaneCore/Diarization/SpeakerModelRefusal.h"
#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ListedFolderCheck.h"
#include "LorvaneCore/ModelIntegrity/ListedModelFileRefusal.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "Platform/Files/FileContents.h"
#include "Platform/LocalizedDescription.h"
#include "Vokaline/Diarizer/Offline/Core/ExportedDiarizerGraphs.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/ListedRepository/ListedRepository.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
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

void downloadFiles(ListedRepository& repository, bool force, const vokaline::DownloadProgressHandler& progress) {
    refusingListedFiles(ListedModel::speakerModels, [&] { repository.download(force, progress); });
}

// The speaker models' bytes as one download: what each repository fetched
// in this preparation, against the bytes of all of them. A repository that
// was not counted (its files were there, but one is fetched again) joins the
// total when its first bytes come. Bytes are reported at every thousandth of
// the total and at its end.
class SpeakerModelDownload {
public:
    // One repository's part: the bytes its listing counts.
    struct Part {
        std::int64_t bytes = 0;
        bool counted = false;
    };

    SpeakerModelDownload(const ModelFetchHandler& progress, std::int64_t countedBytes)
        : progress_(progress), total_(countedBytes) {
        if (progress_ && total_ > 0) report(0);
    }

    // The handler of a part's download; the part outlives it.
    vokaline::DownloadProgressHandler handler(Part& part) {
        if (!progress_) return {};
        return [this, &part](const vokaline::DownloadProgress& update) {
            if (update.phase.kind != vokaline::DownloadPhase::Kind::downloading) return;
            if (!part.counted) {
                total_ += part.bytes;
                part.counted = true;
            }
            const double share = std::clamp(update.fractionCompleted * 2, 0.0, 1.0);
            report(done_ + std::llround(share * static_cast<double>(part.bytes)));
        };
    }

    // A part's download has ended.
    void finished(const Part& part) {
        if (part.counted) done_ += part.bytes;
    }

private:
    void report(std::int64_t bytes) {
        bytes = std::min(bytes, total_);
        const std::int64_t step = std::max<std::int64_t>(total_ / 1000, 1);
        if (bytes != total_ && reported_ && bytes - *reported_ < step) return;
        reported_ = bytes;
        progress_(ModelFetchProgress::downloading(FetchedModel::speakerModels, bytes, total_));
    }

    const ModelFetchHandler& progress_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    std::optional<std::int64_t> reported_;
};

// The check of every folder of the speaker models, counted across them.
class SpeakerModelCheck {
public:
    SpeakerModelCheck(const ModelFetchHandler& progress, int files) : progress_(progress), files_(files) {}

    void verify(ListedRepository& repository) {
        const int before = checked_;
        const ListedRepository::VerificationProgress onFile = [&](int checked, int) {
            checked_ = before + checked;
            if (progress_) progress_(ModelFetchProgress::verifying(FetchedModel::speakerModels, checked_, files_));
        };
        verifyListedFolder(ListedModel::speakerModels, repository, "Диаризация: файлы " + repository.repository(),
                           onFile);
        checked_ = before + static_cast<int>(repository.files().size());
    }

private:
    const ModelFetchHandler& progress_;
    int files_;
    int checked_ = 0;
};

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

vokaline::OfflineDiarizerModels PublishedDiarizerSource::prepare(const ModelFetchHandler& progress) {
    std::lock_guard lock(preparationMutex());
    const std::string embeddingGraph = embeddingGraphFile();
    ListedRepository segmentation(std::string(speakerSegmentationRepository), {std::string(speakerSegmentationGraph)},
                                  segmentationFolder());
    ListedRepository embedding(std::string(speakerEmbeddingRepository), {embeddingGraph}, embeddingFolder());
    const std::array<ListedRepository*, 2> repositories = {&segmentation, &embedding};
    const auto guard = [this](std::int64_t bytes) { assertSufficientDiskSpaceForSpeakerModels(bytes, freeSpace_); };

    // A folder a cut-off download left behind is no cache: the guard counts it.
    std::map<ListedRepository*, std::int64_t> missing;
    std::int64_t missingBytes = 0;
    for (ListedRepository* repository : repositories)
        if (!repository->holdsEveryFile()) missingBytes += missing[repository] = listedBytes(*repository);
    if (missingBytes > 0) {
        log("Диаризация: качаю модели разделения говорящих (" +
            formattedByteCount(static_cast<std::uint64_t>(missingBytes), InterfaceLanguage::russian) + ")…");
        guard(missingBytes);
    }

    // Both downloads first, then both checks; a folder that fails its check
    // is fetched once more (the files that pass it stay as they are).
    SpeakerModelDownload download(progress, missingBytes);
    for (ListedRepository* repository : repositories) {
        SpeakerModelDownload::Part part;
        if (const auto found = missing.find(repository); found != missing.end())
            part = {found->second, true};
        else if (const auto kept = repository->keptListing())
            part.bytes = kept->totalBytes();
        downloadFiles(*repository, false, download.handler(part));
        download.finished(part);
    }
    SpeakerModelCheck check(progress, static_cast<int>(segmentation.files().size() + embedding.files().size()));
    for (ListedRepository* repository : repositories) {
        try {
            check.verify(*repository);
            continue;
        } catch (const std::exception& error) {
            log("Диаризация: проверка " + repository->repository() +
                " не прошла, качаю заново один раз: " + platform::localizedDescription(error));
        }
        const std::int64_t bytes = listedBytes(*repository);
        guard(bytes);
        SpeakerModelDownload again(progress, bytes);
        SpeakerModelDownload::Part part{bytes, true};
        downloadFiles(*repository, true, again.handler(part));
        check.verify(*repository);
    }
    try {
        return vokaline::ExportedDiarizerGraphs::loadModels(segmentationFolder() / speakerSegmentationGraph,
                                                            embeddingFolder() / embeddingGraph);
    } catch (...) {
        rethrowSpeakerModelLoadFailure(std::current_exception());
    }
}

}  // namespace lorvane
