#include "LorvaneCore/Speech/PublishedVadSource.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/ModelIntegrity/ListedFolderCheck.h"
#include "LorvaneCore/ModelIntegrity/ListedModelFileRefusal.h"
#include "LorvaneCore/Shared/Timecode.h"
#include "Platform/LocalizedDescription.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Hub/ListedRepository/ListedRepository.h"
#include "Vokaline/VAD/VadManager.h"

#include <mutex>

namespace lorvane {

namespace fs = std::filesystem;

namespace {

// One preparation at a time in the process: they share the cache folder.
std::mutex& vadPreparationMutex() {
    static std::mutex mutex;
    return mutex;
}

using vokaline::ListedRepository;

// A refusal of the file passes on as the voice activity model's.
template <typename Work>
decltype(auto) refusingVadFile(Work&& work) {
    return refusingListedFiles(ListedModel::voiceActivity, std::forward<Work>(work));
}

void verifyVadFolder(ListedRepository& repository) {
    verifyListedFolder(ListedModel::voiceActivity, repository, "VAD: файлы " + repository.repository());
}

// Makes the folder complete and checked; a file that fails its check is
// fetched once more.
void fetchCheckedVadFolder(ListedRepository& repository) {
    refusingVadFile([&] { repository.download(false); });
    try {
        verifyVadFolder(repository);
        return;
    } catch (const std::exception& error) {
        log("VAD: проверка " + repository.repository() +
            " не прошла, качаю заново один раз: " + platform::localizedDescription(error));
    }
    refusingVadFile([&] { repository.download(true); });
    verifyVadFolder(repository);
}

}  // namespace

fs::path publishedVadCacheDirectory() {
    return vokaline::MLModelConfigurationUtils::defaultModelsDirectory() / "silero-vad-onnx";
}

std::shared_ptr<vokaline::VadManager> loadPublishedVad(const fs::path& folder) {
    std::lock_guard lock(vadPreparationMutex());
    const std::string graph(publishedVadGraph);
    ListedRepository repository(std::string(publishedVadRepository), {graph}, folder);
    if (!repository.holdsEveryFile()) {
        // The listing asked for here serves the download that follows.
        const auto listing = refusingVadFile([&] { return repository.fetchListing(); });
        log("VAD: качаю модель поиска речи " + graph + " (" +
            formattedByteCount(static_cast<std::uint64_t>(listing.totalBytes()), InterfaceLanguage::russian) + ")…");
    }
    fetchCheckedVadFolder(repository);
    return std::make_shared<vokaline::VadManager>(vokaline::VadConfig::defaultConfig(),
                                                  vokaline::SileroVadGraph::load(folder / graph));
}

}  // namespace lorvane
