// The Mandarin road of the Kokoro model store: its front end, built once.
#include "Platform/CoreML/MLModel.h"
#include "Vokaline/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"
#include "Vokaline/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneConstants.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

namespace vokaline {

namespace fs = std::filesystem;

// A built front end is returned as a copy, so later lexicon changes do not reach copies already
// handed out. The checks run under the lock; the fetches and parsing run without it. A dictionary
// fetch or parse error propagates before anything is stored.
MandarinG2P KokoroAneModelStore::mandarinG2PPipeline(std::stop_token stop) {
    fs::path repoDirectory;
    {
        std::lock_guard lock(mutex_);
        if (mandarinG2P_) return *mandarinG2P_;
        if (variant_ != KokoroAneVariant::mandarin)
            throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
        if (!repoDirectory_) throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
        repoDirectory = *repoDirectory_;
    }
    const fs::path assets = KokoroAneResourceDownloader::ensureMandarinG2P(repoDirectory, stop);
    auto dict = std::make_shared<const MandarinPinyinDict>(MandarinPinyinDict::load(
        assets / KokoroAneConstants::g2pPinyinSingleFile, assets / KokoroAneConstants::g2pPinyinPhrasesFile));

    std::shared_ptr<const MandarinJiebaHmm> hmm;
    // The jieba tables are optional. When the downloader yields none, or they fail to parse
    // (logged as a warning), hmm stays null and the front end runs without HMM segmentation.
    if (const auto tables = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repoDirectory, stop)) {
        try {
            hmm = std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables::load(*tables));
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(hmm->tables().emit().size()) + ")");
        } catch (const std::exception& error) {
            logger_.warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                            "); HMM segmentation disabled.");
        }
    }
    auto g2pw = loadG2pwIfAvailable(repoDirectory, stop);
    // Taken before the model is moved into the pipeline, for the log line below.
    const bool withG2pw = g2pw != nullptr;

    MandarinG2P pipeline(dict, hmm, std::move(g2pw));
    {
        // The lexicon is read at commit time under the lock, so a setMandarinCustomLexicon call
        // made while the front end was being built is still applied to it.
        std::lock_guard lock(mutex_);
        pipeline.setCustomLexicon(*mandarinCustomLexicon_);
        mandarinG2P_ = std::make_unique<MandarinG2P>(pipeline);
    }
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(dict->phrases().size()) +
                 ", singles=" + std::to_string(dict->singles().size()) + ", jieba=" + (hmm ? "true" : "false") +
                 ", g2pw=" + (withG2pw ? "on" : "off") + ")");
    return pipeline;
}

// Only the tokenizer, catalog and model loads sit inside the try, so an exception from
// ensureMandarinG2pw itself reaches the caller. A missing folder or any load failure inside the
// try yields null instead.
std::shared_ptr<MandarinG2pwModel> KokoroAneModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory,
                                                                            std::stop_token stop) const {
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory, stop);
    if (!folder) return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / KokoroAneConstants::g2pwVocabFile);
        auto catalog = MandarinPolyphoneCatalog::load(*folder / KokoroAneConstants::g2pwPolyphonicCharsFile);
        coreml::MLModelConfiguration configuration;
        // This model is set to CPU and Neural Engine regardless of the store's per-stage compute
        // units.
        configuration.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;
        auto model = coreml::MLModel::load(*folder / KokoroAneConstants::g2pwModelBundle, configuration);
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                   MandarinBertTokenizer::defaultMaxLength);
    } catch (const std::exception& error) {
        logger_.info(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

// The copy is made before taking the lock. An already built front end is updated in place;
// otherwise the lexicon waits for the next build.
void KokoroAneModelStore::setMandarinCustomLexicon(const MandarinCustomLexicon& lexicon) {
    auto shared = std::make_shared<const MandarinCustomLexicon>(lexicon);
    std::lock_guard lock(mutex_);
    mandarinCustomLexicon_ = shared;
    if (mandarinG2P_) mandarinG2P_->setCustomLexicon(lexicon);
}

}  // namespace vokaline
