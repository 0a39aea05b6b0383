/*
 * Tests how a model fetch progress value is turned into a Russian and an English status line, and
 * which fraction it reports, for the speaker models and the recognizer in the download and verify
 * phases.
 */
#include "LorvaneCore/ModelIntegrity/ModelFetchProgress.h"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

// Short names for the two models the cases use.
constexpr auto speakers = FetchedModel::speakerModels;
constexpr auto recognizer = FetchedModel::speechRecognizer;

// The bytes, then the check, in both languages; the recognizer's lines are
// those its download has always shown.
TEST(ModelFetchProgress, TheLineShowsTheBytesAndThenTheFilesInBothLanguages) {
    // Each case pairs one progress value with both expected lines and its fraction; std::nullopt
    // stands for no known fraction.
    struct Case {
        ModelFetchProgress progress;
        std::string russian;
        std::string english;
        std::optional<double> fraction;
    };
    const Case cases[] = {
        {ModelFetchProgress::downloading(speakers, 12'500'000, 33'000'000),
         "Скачиваю модели говорящих: 12,5 МБ из 33 МБ", "Downloading the speaker models: 12.5 MB of 33 MB", 12.5 / 33},
        {ModelFetchProgress::downloading(speakers, 0, 0), "Скачиваю модели говорящих: размер пока неизвестен",
         "Downloading the speaker models: size not known yet", std::nullopt},
        {ModelFetchProgress::downloading(speakers, 40'000'000, 33'000'000), "Скачиваю модели говорящих: 33 МБ из 33 МБ",
         "Downloading the speaker models: 33 MB of 33 MB", 1.0},
        {ModelFetchProgress::verifying(speakers, 1, 2), "Проверяю модели говорящих: 1 из 2 файлов",
         "Verifying the speaker models: 1 of 2 files", 0.5},
        {ModelFetchProgress::verifying(speakers, 0, 0), "Проверяю модели говорящих: 0 из 0 файлов",
         "Verifying the speaker models: 0 of 0 files", std::nullopt},
        {ModelFetchProgress::downloading(recognizer, 230'000'000, 460'000'000), "Скачиваю модель: 230 МБ из 460 МБ",
         "Downloading the model: 230 MB of 460 MB", 0.5},
        {ModelFetchProgress::verifying(recognizer, 3, 5), "Проверяю модель: 3 из 5 файлов",
         "Verifying the model: 3 of 5 files", 0.6},
    };
    // Sizes are shown in decimal megabytes with the language's decimal mark, so 12,500,000 bytes
    // reads "12,5" in Russian and "12.5" in English. A total of 0 gives the size-unknown line and
    // no fraction. A received count over the total is shown as the total with fraction 1.0.
    // Verifying 0 of 0 files shows the counts but gives no fraction.
    for (const auto& test : cases) {
        EXPECT_EQ(modelFetchText(test.progress, InterfaceLanguage::russian), test.russian);
        EXPECT_EQ(modelFetchText(test.progress, InterfaceLanguage::english), test.english);
        EXPECT_EQ(test.progress.fraction(), test.fraction) << test.russian;
    }
}

}  // namespace
}  // namespace lorvane
