#include "LorvaneCore/Speech/SpeechRecognizer.h"

#include "Vokaline/ASR/Parakeet/AsrManager.h"
#include "Vokaline/ASR/Parakeet/AsrModels.h"

namespace lorvane {

namespace {

constexpr int decoderLayers = 2;

class ParakeetRecognizer : public SpeechRecognizer {
public:
    explicit ParakeetRecognizer(std::shared_ptr<vokaline::AsrManager> manager) : manager_(std::move(manager)) {}

    std::shared_ptr<vokaline::ProgressStream> progressStream() override {
        return manager_->transcriptionProgressStream();
    }
    vokaline::ASRResult transcribe(const std::filesystem::path& file, std::optional<vokaline::Language> language,
                                   std::stop_token stop) override {
        vokaline::TdtDecoderState state(decoderLayers);
        return manager_->transcribe(file, state, language, std::move(stop));
    }
    vokaline::ASRResult transcribe(std::span<const float> samples, std::optional<vokaline::Language> language,
                                   std::stop_token stop) override {
        vokaline::TdtDecoderState state(decoderLayers);
        return manager_->transcribe(samples, state, language, std::move(stop));
    }

private:
    std::shared_ptr<vokaline::AsrManager> manager_;
};

class ParakeetV3Source : public SpeechRecognizerSource {
public:
    std::filesystem::path download(bool force, const vokaline::DownloadProgressHandler& progress) override {
        return vokaline::AsrModels::download(std::nullopt, force, vokaline::AsrModelVersion::v3,
                                             vokaline::ParakeetEncoderPrecision::int8, progress);
    }
    std::shared_ptr<SpeechRecognizer> load(const std::filesystem::path& folder,
                                           const vokaline::DownloadProgressHandler& progress) override {
        vokaline::AsrModels models =
            vokaline::AsrModels::load(folder, std::nullopt, vokaline::AsrModelVersion::v3,
                                      vokaline::ParakeetEncoderPrecision::int8, std::nullopt, progress);
        return std::make_shared<ParakeetRecognizer>(
            vokaline::AsrManager::create(vokaline::ASRConfig::defaultConfig(), std::move(models)));
    }
};

}  // namespace

std::shared_ptr<SpeechRecognizerSource> parakeetV3RecognizerSource() { return std::make_shared<ParakeetV3Source>(); }

}  // namespace lorvane
