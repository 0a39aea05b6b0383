/*
 * Drives KokoroAneSynthesizer::synthesize through seven fixture stages that compute simple known
 * functions, so the resulting audio can be predicted exactly. StageModels loads each stage on CPU
 * and lets a test swap one for a variant bundle or remove it. It hands the synthesizer a lookup
 * that returns null for a missing stage, and prediction counts then show which stages ran. The
 * tests cover argument checks before any model runs, duration rounding and the frame cap, failures
 * named by their stage, identical audio from padded or Float16 outputs, per-stage timings and
 * cancellation through a stop token.
 */
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/CoreML/MLModel.h"
#include "Platform/CoreML/MLModelError.h"
#include "Support/TestEnvironment.h"
#include "TestPaths.h"
#include "Vokaline/Hub/Download/MLModelConfigurationUtils.h"
#include "Vokaline/Support/FixtureFolders.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include <gtest/gtest.h>

using namespace vokaline;
using Stage = KokoroAneStage;
namespace fs = std::filesystem;
using lorvane::testing::kokoroFixtures;

namespace {

const fs::path englishSet = kokoroFixtures / "kokoro-82m-coreml/ANE";

// Every stage is loaded on CPU only with the default configuration, whatever preset the store
// tests use.
std::shared_ptr<coreml::MLModel> loadBundle(const fs::path& folder) {
    return coreml::MLModel::load(folder,
                                 MLModelConfigurationUtils::defaultConfiguration(coreml::MLComputeUnits::cpuOnly));
}

// The fixture's seven stages, loaded by the test; any may be swapped for a
// variant or left out.
class StageModels {
public:
    StageModels() {
        for (const auto stage : kokoro_ane_stage::allCases)
            models_[stage] = loadBundle(englishSet / kokoro_ane_stage::bundleName(stage));
    }
    void replace(Stage stage, const std::string& variant) {
        models_[stage] = loadBundle(kokoroFixtures / "Variants" / (variant + ".mlmodelc"));
    }
    void remove(Stage stage) { models_.erase(stage); }
    std::shared_ptr<coreml::MLModel> model(Stage stage) const { return models_.at(stage); }
    // A removed stage counts as zero runs instead of throwing, so allRuns can report a chain with
    // a gap.
    std::uint64_t runs(Stage stage) const {
        const auto found = models_.find(stage);
        return found == models_.end() ? 0 : found->second->predictionCount();
    }
    std::vector<std::uint64_t> allRuns() const {
        std::vector<std::uint64_t> counts;
        for (const auto stage : kokoro_ane_stage::allCases) counts.push_back(runs(stage));
        return counts;
    }
    // The lambda captures this and reads the map at each call, so it sees later replacements and
    // must not outlive the StageModels.
    KokoroAneSynthesizer::StageLookup lookup() const {
        return [this](Stage stage) -> std::shared_ptr<coreml::MLModel> {
            const auto found = models_.find(stage);
            return found == models_.end() ? nullptr : found->second;
        };
    }

private:
    std::map<Stage, std::shared_ptr<coreml::MLModel>> models_;
};

const std::vector<float> styleS(128, 0.5f);        // S = 0.5
const std::vector<float> styleTimbre(128, 0.25f);  // B = 0.25

// The fixture chain's every sample is 5 × mean(ids) + 2 S + B, and each id gives
// max(1, round(id × speed / 10)) frames of 600 samples.
float fixtureSample(const std::vector<std::int32_t>& ids) {
    double sum = 0;
    for (const auto id : ids) sum += id;
    return static_cast<float>(5 * sum / static_cast<double>(ids.size()) + 2 * 0.5 + 0.25);
}

class KokoroSynthesizer : public ::testing::Test {
protected:
    // No largest id is passed, so ids are checked only for count and not for range. The default
    // stop token never requests a stop.
    KokoroAneSynthesisResult run(const std::vector<std::int32_t>& ids, float speed = 1.0f, std::stop_token stop = {}) {
        return KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, speed, stages.lookup(), std::nullopt,
                                                std::move(stop));
    }
    template <class Error>
    Error failure(const std::function<void()>& body) {
        try {
            body();
        } catch (const Error& error) {
            return error;
        }
        throw std::runtime_error("the expected error was not thrown");
    }

    StageModels stages;
};

}  // namespace

TEST_F(KokoroSynthesizer, RunsTheSevenStagesWithTheirOwnFeatureTypesAndShapes) {
    // Every stage's inputs are declared by the fixture, so a wrong type or shape would fail here.
    const std::vector<std::int32_t> ids = {0, 10, 20, 0};
    const auto result = run(ids);
    // Five frames of 600 samples give 3000 samples, each 38.75.
    EXPECT_EQ(result.samples, std::vector<float>(5 * 600, 38.75f));
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.encoderTokens, 4);
    EXPECT_EQ(result.acousticFrames, 5);  // 0, 1, 2, 0 frames raised to at least 1
    EXPECT_DOUBLE_EQ(result.durationSeconds(), 3000.0 / 24000.0);
    EXPECT_EQ(stages.allRuns(), std::vector<std::uint64_t>(7, 1));
    EXPECT_EQ(fixtureSample(ids), 38.75f);
}

TEST_F(KokoroSynthesizer, DurationsRoundHalfAwayFromZeroToAtLeastOneFrame) {
    // Halves round away from zero (2.5 gives 3, 1.5 gives 2), and any result below 1 is raised to
    // 1, including negatives and zero. Durations beyond the int32 range clamp to its maximum.
    const std::vector<std::pair<double, std::int32_t>> cases = {
        {0.2, 1},   {0.5, 1},
        {1.49, 1},  {2.5, 3},
        {0.4, 1},   {1.5, 2},
        {-3, 1},    {-0.5, 1},
        {0, 1},     {1e10, std::numeric_limits<std::int32_t>::max()},
        {-1e10, 1}, {2147483647.4, 2147483647}};
    for (const auto& [duration, frames] : cases)
        EXPECT_EQ(KokoroAneSynthesizer::roundedDuration(duration), frames) << duration;

    // Through the chain: the fixture predicts id / 10, so 0, 0.2, 0.5, 1.5, 2.5 and 0.
    EXPECT_EQ(run({0, 2, 5, 15, 25, 0}).acousticFrames, 1 + 1 + 1 + 2 + 3 + 1);
}

TEST_F(KokoroSynthesizer, TwoThousandFramesAreSynthesisedAndOneMoreIsRefused) {
    // 200 ids of 10 frames each make exactly 2000 frames, the cap. One more id adds a frame and
    // gives 2001.
    std::vector<std::int32_t> ids(200, 100);  // 10 frames each
    const auto result = run(ids);
    EXPECT_EQ(result.acousticFrames, 2000);
    EXPECT_EQ(result.samples.size(), 2000u * 600);

    ids.push_back(10);
    // Fresh models reset the prediction counts, so the check below shows the cap is enforced after
    // postAlbert and before alignment runs.
    stages = StageModels();
    const auto error = failure<KokoroAneError>([&] { run(ids); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::acousticFramesExceedCap);
    EXPECT_STREQ(error.what(), "KokoroAne PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");
    EXPECT_EQ(stages.runs(Stage::alignment), 0u);
}

TEST_F(KokoroSynthesizer, BadStylesAndIdsAreRefusedBeforeAnyModelRuns) {
    const std::vector<float> good(128, 0.5f);
    const std::vector<float> short127(127), long129(129);
    const std::vector<std::int32_t> ids = {0, 10, 0};
    struct Case {
        std::vector<float> styleS, styleTimbre;
        std::vector<std::int32_t> ids;
        std::string message;
    };
    // Styles are checked before ids: with a short style and empty ids together, only the style
    // error is reported. With 40 as the largest id, both ends of the range 0 to 40 are allowed.
    const std::vector<Case> cases = {
        {short127, good, ids, "KokoroAne voice pack is invalid: style_s must be length 128, got 127"},
        {long129, good, ids, "KokoroAne voice pack is invalid: style_s must be length 128, got 129"},
        {good, short127, ids, "KokoroAne voice pack is invalid: style_timbre must be length 128, got 127"},
        {good, long129, ids, "KokoroAne voice pack is invalid: style_timbre must be length 128, got 129"},
        {short127, good, {}, "KokoroAne voice pack is invalid: style_s must be length 128, got 127"},
        {good, good, {}, "KokoroAne input processing failed: input_ids must hold 1 to 512 ids, got 0"},
        {good, good, std::vector<std::int32_t>(513, 10),
         "KokoroAne input processing failed: input_ids must hold 1 to 512 ids, got 513"},
        {good, good, {0, 41}, "KokoroAne input processing failed: input_ids[1] = 41 is outside 0...40"},
        {good, good, {-1, 10}, "KokoroAne input processing failed: input_ids[0] = -1 is outside 0...40"},
    };
    for (const auto& [style, timbre, caseIds, message] : cases) {
        const auto error = failure<KokoroAneError>(
            [&] { KokoroAneSynthesizer::synthesize(caseIds, style, timbre, 1.0f, stages.lookup(), 40); });
        EXPECT_EQ(error.what(), message);
    }
    // Without a largest id only the count is checked.
    EXPECT_NO_THROW(KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>{0, 41}, good, good, 1.0f,
                                                     stages.lookup(), std::nullopt));
    // Fresh models reset the counts, because the unchecked call above ran the whole chain.
    stages = StageModels();

    // A store whose vocabulary is loaded gives the largest id (the fixture's is 40).
    KokoroAneModelStore store(std::nullopt, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
    // This overload takes the stages from the store and the largest id from the store's loaded
    // vocabulary.
    store.loadFrom(englishSet);
    const auto error = failure<KokoroAneError>([&] {
        KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>{0, 41}, good, good, 1.0f, store);
    });
    EXPECT_STREQ(error.what(), "KokoroAne input processing failed: input_ids[1] = 41 is outside 0...40");
    // Neither the store's models nor the test's ran, so the range check comes before any
    // prediction.
    for (const auto stage : kokoro_ane_stage::allCases) EXPECT_EQ(store.model(stage)->predictionCount(), 0u);
    EXPECT_EQ(stages.allRuns(), std::vector<std::uint64_t>(7, 0));

    // The store's own models run the chain.
    EXPECT_EQ(KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, 1.0f, store).samples.size(), 3u * 600);
}

TEST_F(KokoroSynthesizer, MissingModelsAndOutputsFailAtTheirStage) {
    // A store never loaded has neither vocabulary nor models: the first stage is missing.
    KokoroAneModelStore empty(std::nullopt, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
    auto error = failure<KokoroAneError>([&] {
        KokoroAneSynthesizer::synthesize(std::vector<std::int32_t>{0, 10, 0}, styleS, styleTimbre, 1.0f, empty);
    });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::modelNotLoaded);
    EXPECT_EQ(error.text(), "KokoroAlbert.mlmodelc");

    // Stages are looked up one at a time, so a missing tail is found only after the first six
    // stages have run once each.
    stages.remove(Stage::tail);
    error = failure<KokoroAneError>([&] { run({0, 10, 0}); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::modelNotLoaded);
    EXPECT_EQ(error.text(), "KokoroTail.mlmodelc");
    EXPECT_EQ(stages.allRuns(), (std::vector<std::uint64_t>{1, 1, 1, 1, 1, 1, 0}));

    stages = StageModels();
    // This variant lacks the x_pre output, so the vocoder stage fails on reading it and the tail
    // never runs.
    stages.replace(Stage::vocoder, "noXPre");
    error = failure<KokoroAneError>([&] { run({0, 10, 0}); });
    EXPECT_STREQ(error.what(),
                 "KokoroAne stage 'vocoder' returned unexpected shape (expected MLMultiArray for 'x_pre', got nil).");
    EXPECT_EQ(stages.runs(Stage::tail), 0u);
}

TEST_F(KokoroSynthesizer, AFailingModelCallOrANonFiniteDurationFailsItsStage) {
    // This variant rejects the inputs postAlbert is given. CoreML's featureShapeMismatch is
    // wrapped as predictionFailed naming the stage, with the original error kept as underlying().
    stages.replace(Stage::postAlbert, "speedPairPostAlbert");
    auto error = failure<KokoroAneError>([&] { run({0, 10, 0}); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::predictionFailed);
    EXPECT_EQ(error.text(), "postAlbert");
    try {
        std::rethrow_exception(error.underlying());
    } catch (const coreml::MLModelError& underlying) {
        EXPECT_EQ(underlying.code(), coreml::MLModelError::Code::featureShapeMismatch);
        EXPECT_EQ(error.what(), "KokoroAne stage 'postAlbert' failed: " + std::string(underlying.what()));
    }
    EXPECT_EQ(stages.runs(Stage::alignment), 0u);

    // The fixture scales its durations by the speed.
    stages = StageModels();
    // A NaN speed makes the predicted durations NaN, which fails postAlbert before any rounding or
    // alignment.
    error = failure<KokoroAneError>([&] { run({0, 10, 0}, std::numeric_limits<float>::quiet_NaN()); });
    EXPECT_STREQ(error.what(), "KokoroAne stage 'postAlbert' failed: duration[0] is not a finite number");
    EXPECT_EQ(stages.runs(Stage::alignment), 0u);
}

TEST_F(KokoroSynthesizer, PaddedAndHalfPrecisionOutputsGiveTheSameAudio) {
    const std::vector<std::int32_t> ids = {0, 10, 20, 40, 5, 0};
    const auto plain = run(ids);
    EXPECT_EQ(plain.samples.front(), fixtureSample(ids));

    stages = StageModels();
    stages.replace(Stage::albert, "paddedBertDur");  // Float16 rows padded to 600 values
    // Strided Float16 rows from the first stage give samples identical to the dense Float32 ones.
    EXPECT_EQ(run(ids).samples, plain.samples);

    stages = StageModels();
    stages.replace(Stage::vocoder, "float16XPre");  // the tail takes Float32 only
    // The vocoder's Float16 x_pre reaches the tail as Float32, and the samples still match
    // exactly.
    EXPECT_EQ(run(ids).samples, plain.samples);
}

TEST_F(KokoroSynthesizer, EachTimingCoversItsOwnModelCall) {
    stages.replace(Stage::vocoder, "slowVocoder");
    const auto timings = run({0, 10, 0}).timings;
    const std::vector<double> others = {timings.albert,  timings.postAlbert, timings.alignment,
                                        timings.prosody, timings.noise,      timings.tail};
    // Each other stage must take under a fifth of the slow vocoder's time, which holds only if
    // each timing covers just its own model call.
    for (const double other : others) EXPECT_LT(other * 5, timings.vocoder);
    EXPECT_GT(timings.vocoder, 20.0);
    EXPECT_DOUBLE_EQ(timings.totalMs(), timings.albert + timings.postAlbert + timings.alignment + timings.prosody +
                                            timings.noise + timings.vocoder + timings.tail);
}

TEST_F(KokoroSynthesizer, AStopEndsTheCallWithCancellationAndNoAudio) {
    std::stop_source stopped;
    // A stop requested before the call throws CancellationError before any stage runs.
    stopped.request_stop();
    EXPECT_THROW(run({0, 10, 0}, 1.0f, stopped.get_token()), platform::CancellationError);
    EXPECT_EQ(stages.allRuns(), std::vector<std::uint64_t>(7, 0));

    // A stop while the slow vocoder runs ends the call when that stage returns.
    stages.replace(Stage::vocoder, "slowVocoder");
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { return run({0, 10, 0}, 1.0f, stop.get_token()); });
    const auto vocoder = stages.model(Stage::vocoder);
    // Waits until the vocoder's prediction count reaches one or the call finishes. The stop
    // requested next must still end the call with cancellation, and the tail must not run.
    while (vocoder->predictionCount() < 1 && call.wait_for(std::chrono::microseconds(100)) != std::future_status::ready)
        ;
    stop.request_stop();
    EXPECT_THROW(call.get(), platform::CancellationError);
    EXPECT_EQ(stages.runs(Stage::tail), 0u);
}
