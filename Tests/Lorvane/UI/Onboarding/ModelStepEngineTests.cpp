/*
 * Runs the model page over a real `ParakeetEngine` that fetches a scripted model set from the
 * test's own hub into a temporary cache. The test records each change in readiness kind and polls
 * until preparation ends. It then requires the final state to be ready, with downloading,
 * verifying and warming up each appearing in that order.
 */
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Onboarding/ModelStep.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Speech/ParakeetEngine.h"
#include "LorvaneCore/Speech/SpeechEngineHost.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Speech/SpeechTestSupport.h"
#include "Support/EventWait.h"
#include "Vokaline/Hub/Catalogue/Repo.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <QTest>
#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

namespace lorvane::testing {
namespace {

using Kind = EngineReadiness::Kind;

// The model page over the program's real engine, fetching the scripted model
// set from the tests' own model hub into a cache of the test's.
class ModelStepOverTheRealEngine : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // Publishes the scripted repository on the test hub under the path the engine requests for
        // that repository.
        hub.addFolderFromDisk(vokaline::repo::remotePath(vokaline::Repo::parakeetV3), "", scriptedV3Repository());
    }

    TemporaryFolder folder;
    // Points the data home at the fixture's models folder, so downloads go into a cache the test
    // owns.
    ScopedEnvironment dataHome{"XDG_DATA_HOME", models.path().string()};
    // Settings and secrets are kept in a temporary folder, so the localizer reads none of the
    // user's stored settings.
    platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
    SecretStore secrets{folder / "secrets.dat"};
    Settings settings{defaults, secrets};
    Localizer localizer{settings};
};

TEST_F(ModelStepOverTheRealEngine, PassesThroughDownloadingVerifyingPreparingAndReady) {
    // The int8 set leaves the repository's other encoder on the hub.
    const auto manifest = manifestOf(scriptedV3Repository(), {"EncoderInt4.mlmodelc"});
    auto engine = std::make_shared<ParakeetEngine>(
        ParakeetEngine::Dependencies{parakeetV3RecognizerSource(),
                                     verifierFor(manifest),
                                     [](const std::filesystem::path&) { return int64_t{1} << 50; },
                                     {manifest, {}}});
    auto host = SpeechEngineHost::create(
        engine, []() -> std::shared_ptr<SpeechDetector> { throw std::runtime_error("no detector in this test"); });
    ModelStep page(localizer, *host, {});
    std::vector<Kind> kinds;
    QObject::connect(&page, &ModelStep::readinessChanged, [&] {
        // Records only changes of kind, so repeated download fractions collapse into a single
        // entry.
        if (kinds.empty() || kinds.back() != page.readiness().kind) kinds.push_back(page.readiness().kind);
    });
    page.resize(1000, 560);
    page.show();
    // Stops on failure as well as on success, so a broken preparation ends the wait instead of
    // hanging the test.
    testing::processEventsPollingUntil(
        [&] { return page.readiness().kind == Kind::ready || page.readiness().kind == Kind::failed; });
    // On failure, the engine's message is printed beside the assertion.
    ASSERT_EQ(page.readiness(), EngineReadiness::ready()) << page.readiness().message;

    // Returns the first occurrence of each kind, so the comparisons that follow check the order in
    // which the phases began.
    const auto first = [&](Kind kind) { return std::find(kinds.begin(), kinds.end(), kind); };
    ASSERT_NE(first(Kind::downloading), kinds.end());
    ASSERT_NE(first(Kind::verifying), kinds.end());
    ASSERT_NE(first(Kind::warmingUp), kinds.end());
    EXPECT_LT(first(Kind::downloading), first(Kind::verifying));
    EXPECT_LT(first(Kind::verifying), first(Kind::warmingUp));
    EXPECT_EQ(kinds.back(), Kind::ready);
}

}  // namespace
}  // namespace lorvane::testing
