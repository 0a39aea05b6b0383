#pragma once

#include "Vokaline/ASR/Parakeet/AsrModels.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vokaline {

// What a language's configuration type declares (see ParakeetLanguageModelConfig below).
struct ParakeetLanguageDescription {
    int blankId = 0;
    Repo repo = Repo::parakeetV3;
    std::string languageName;
    std::string logCategory;
    std::string preprocessorFile;
    std::string encoderFile;  // the quantized encoder, or the only one
    std::string decoderFile;
    std::string vocabularyFile;
    std::optional<std::string> jointFile;
    bool hasFp32Encoder = false;
    std::optional<std::string> fp32EncoderFile;

    // fp32EncoderFile ?? encoderFile when a full-precision encoder is declared and
    // not the int8 one is wanted; else encoderFile.
    std::string chosenEncoder(bool useInt8Encoder) const;
};

// A Parakeet transducer of one language: preprocessor, encoder, decoder, an
// optional joint and a vocabulary from one hub repository, described at run time.
struct ParakeetLanguageModelSet {
    std::shared_ptr<coreml::MLModel> preprocessor;
    std::shared_ptr<coreml::MLModel> encoder;
    std::shared_ptr<coreml::MLModel> decoder;
    std::shared_ptr<coreml::MLModel> joint;  // none without a declared joint
    coreml::MLModelConfiguration configuration;
    Vocabulary vocabulary;
    int blankId = 0;

    static coreml::MLModelConfiguration defaultConfiguration();
    static std::filesystem::path defaultCacheDirectory(const ParakeetLanguageDescription& language);
    // Fetches the bundles into parent + the repository's folder and loads each
    // once; `force` first removes that folder (never a differently named `to`).
    static std::filesystem::path download(const ParakeetLanguageDescription& language,
                                          const std::optional<std::filesystem::path>& to, bool useInt8Encoder,
                                          bool downloadBothEncoders, bool force,
                                          const DownloadProgressHandler& progressHandler = {},
                                          const AsrModelLoader& loader = {});
    // One load of every bundle with the configuration's compute units, then the
    // vocabulary from the directory itself.
    static ParakeetLanguageModelSet load(const ParakeetLanguageDescription& language,
                                         const std::filesystem::path& directory, bool useInt8Encoder,
                                         const std::optional<coreml::MLModelConfiguration>& configuration,
                                         const DownloadProgressHandler& progressHandler = {},
                                         const AsrModelLoader& loader = {});
    // Cache completeness inside the directory itself.
    static bool modelsExist(const ParakeetLanguageDescription& language, const std::filesystem::path& directory);
};

// A language's configuration: a type with these static members.
template <class Config>
concept ParakeetLanguageModelConfig = requires {
    { Config::blankId } -> std::convertible_to<int>;
    { Config::repo } -> std::convertible_to<Repo>;
    { Config::languageName } -> std::convertible_to<std::string>;
    { Config::logCategory } -> std::convertible_to<std::string>;
    { Config::preprocessorFile } -> std::convertible_to<std::string>;
    { Config::encoderFile } -> std::convertible_to<std::string>;
    { Config::decoderFile } -> std::convertible_to<std::string>;
    { Config::vocabularyFile } -> std::convertible_to<std::string>;
    { Config::jointFile } -> std::convertible_to<std::optional<std::string>>;
    { Config::hasFp32Encoder } -> std::convertible_to<bool>;
    { Config::fp32EncoderFile } -> std::convertible_to<std::optional<std::string>>;
};

// The model set of the language `Config` describes.
template <ParakeetLanguageModelConfig Config>
struct ParakeetLanguageModels : ParakeetLanguageModelSet {
    static ParakeetLanguageDescription description() {
        return {Config::blankId,          Config::repo,           Config::languageName,   Config::logCategory,
                Config::preprocessorFile, Config::encoderFile,    Config::decoderFile,    Config::vocabularyFile,
                Config::jointFile,        Config::hasFp32Encoder, Config::fp32EncoderFile};
    }
    static std::filesystem::path defaultCacheDirectory() {
        return ParakeetLanguageModelSet::defaultCacheDirectory(description());
    }
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                          bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                          bool force = false, const DownloadProgressHandler& progressHandler = {},
                                          const AsrModelLoader& loader = {}) {
        return ParakeetLanguageModelSet::download(description(), to, useInt8Encoder, downloadBothEncoders, force,
                                                  progressHandler, loader);
    }
    static ParakeetLanguageModels load(const std::filesystem::path& directory, bool useInt8Encoder = true,
                                       const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
                                       const DownloadProgressHandler& progressHandler = {},
                                       const AsrModelLoader& loader = {}) {
        return {ParakeetLanguageModelSet::load(description(), directory, useInt8Encoder, configuration, progressHandler,
                                               loader)};
    }
    static ParakeetLanguageModels downloadAndLoad(
        const std::optional<std::filesystem::path>& to = std::nullopt, bool useInt8Encoder = true,
        const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = {}) {
        const auto directory = download(to, useInt8Encoder, false, false, progressHandler);
        return load(directory, useInt8Encoder, configuration, progressHandler);
    }
    static bool modelsExist(const std::filesystem::path& directory) {
        return ParakeetLanguageModelSet::modelsExist(description(), directory);
    }
};

}  // namespace vokaline
