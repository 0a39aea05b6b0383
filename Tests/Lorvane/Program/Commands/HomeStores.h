#pragma once

#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Defaults/UserDefaults.h"

#include <filesystem>

namespace lorvane::testing {

// The secrets file of the running test's HOME.
std::filesystem::path secretsFile();

// The stores the program finds in the running test's HOME, made by the test
// that reads or fills them: the process's shared ones keep the folders of the
// HOME they were first used in, and each test of a whole-binary run has a HOME
// of its own.
struct HomeStores {
    HomeStores();

    platform::UserDefaults defaults;
    SecretStore secrets;
    Settings settings;
    TranscriptStore library;
    SummaryTemplateStore templates;
};

}  // namespace lorvane::testing
