#pragma once

#include "Platform/CoreML/MLModel.h"
#include "Vokaline/ASR/Parakeet/AsrModels.h"
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelVariant.h"
#include "Vokaline/Shared/Vocabulary.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace vokaline {

// A loaded CTC model pair of context biasing, the mel-spectrogram front end
// and the audio encoder, with its vocabulary (token id → piece, "▁" marking a
// word start). Copies share the model objects.
//
// Operations block the calling thread (callers run them on their own task);
// each call reads or fetches the files again. A directory argument of
// `download` names the repository folder: the hub loader works in its parent
// + the variant's repository folder name, and so does `download` itself.
// Those taking a loader call it where they fetch (DownloadUtils::loadModels
// by default). Log category "CtcModels".
struct CtcModels {
    std::shared_ptr<coreml::MLModel> melSpectrogram;
    std::shared_ptr<coreml::MLModel> encoder;
    coreml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    CtcModelVariant variant;

    // The data folder + "Vokaline/Models/" + the repository folder name; creates nothing.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // Whether "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc" and
    // "vocab.json" all exist directly in the folder (nothing is opened).
    static bool modelsExist(const std::filesystem::path& folder);
    // A new configuration: cpuAndNeuralEngine, low-precision GPU accumulation allowed.
    static coreml::MLModelConfiguration defaultConfiguration();

    // Makes sure the variant's files are in the repository folder (`to`'s
    // parent + the repository folder name; the default cache when `to` is
    // none) and that both bundles load, then returns that folder. `force`
    // removes the repository folder first (its removal error is thrown) and
    // fetches again; a differently named `to` is never removed.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force = false, const AsrModelLoader& loader = {});
    // Loads both bundles through the loader (one call, fetching what is
    // missing) and the vocabulary of `folder` itself.
    static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant,
                          const AsrModelLoader& loader = {});
    // `download` without force, then `load` from the folder it returned.
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                     const AsrModelLoader& loader = {});
    // Loads both bundles in place, without the hub: AsrModelsError::modelNotFound
    // for a missing bundle; a bundle that does not load is compiled (into a
    // private temporary folder, removed once loaded) and its compiled copy
    // loaded; the compilation's or that load's error passes on.
    static CtcModels loadDirect(const std::filesystem::path& folder, CtcModelVariant variant);

private:
    // "vocab.json" of the folder: AsrModelsError::modelNotFound when it is
    // missing; the read error, the parse error or TokenizerError (not an
    // object of strings) pass on unchanged. Keys that are not whole decimal
    // integers are skipped.
    static Vocabulary loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace vokaline
