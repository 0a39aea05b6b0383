#pragma once

#include "LLM/LLMTestSupport.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace lorvane::testing {

// A test whose application keeps everything it stores (defaults, secrets,
// settings, library, templates, post-processing state) in a folder of its own,
// with no proxy between it and the test's servers.
class ApplicationStoresTest : public ::testing::Test {
protected:
    WithoutProxies withoutProxies;
    TemporaryFolder folder;
    platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
    SecretStore secrets{folder / "secrets.dat"};
    Settings settings{defaults, secrets};
    TranscriptStore store{folder / "Transcripts"};
    SummaryTemplateStore templates{folder / "Templates"};
    PostProcessingPersistence persistence{folder.path()};
};

}  // namespace lorvane::testing
