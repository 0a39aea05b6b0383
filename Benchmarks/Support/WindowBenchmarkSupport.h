#pragma once

// What the window's benchmarks share: the Qt application on the offscreen
// platform and the application's stores in a temporary folder.
#include "BenchmarkFolder.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "LorvaneCore/PostProcessing/PostProcessingPersistence.h"
#include "LorvaneCore/PostProcessing/PostProcessingQueue.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Defaults/UserDefaults.h"

#include <QApplication>
#include <string>

namespace lorvane::benchmarks {

// The process's application at 96 dpi on the offscreen platform, made on
// first use and never destroyed (Qt's own objects must not outlive it at exit).
inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "LorvaneWindowBenchmark";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// Defaults, secrets, settings, library, templates and post-processing in a
// folder "<prefix>-XXXXXX" of their own.
struct BenchmarkStores {
    explicit BenchmarkStores(const std::string& prefix) : folder(prefix) {}

    BenchmarkFolder folder;
    platform::UserDefaults defaults{"com.quarnesh.lorvane", folder.path()};
    SecretStore secrets{folder.path() / "secrets.dat"};
    Settings settings{defaults, secrets};
    TranscriptStore store{folder.path() / "Transcripts"};
    SummaryTemplateStore templates{folder.path() / "Templates"};
    PostProcessingPersistence persistence{folder.path()};
    PostProcessingQueue postProcessing{settings, store, templates, persistence};
};

}  // namespace lorvane::benchmarks
