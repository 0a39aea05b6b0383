#pragma once

#include "Lorvane/Program/Console/ConsoleTranscription.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Summary/SummaryTemplateStore.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Hub/HubTestSupport.h"

#include <map>
#include <optional>
#include <string>

namespace lorvane::testing {

// The services of a `lorvane --transcribe` run that every console test sets up
// alike: the program's settings in a defaults file of the test's folder, with
// the test hub as the model registry, its summary templates, the test's
// folder as home and current folder, and an environment of its own
// (`environment_`, empty at first). The models' data folder is the hub's, and
// no proxy from the environment stands between the program and the test's
// servers on 127.0.0.1. What runs the transcription (output, errors, engine
// host, diarizer) is the subclass's.
class ConsoleRun : public HubTest {
protected:
    ConsoleRun()
        : defaults_("com.quarnesh.lorvane", folder_ / "defaults"),
          settings_(defaults_),
          templates_(folder_ / "Templates") {
        settings_.setModelRegistryURL(hub.baseURL());
        services_.settings = &settings_;
        services_.templates = &templates_;
        services_.environment = [this](const std::string& name) -> std::optional<std::string> {
            const auto found = environment_.find(name);
            if (found == environment_.end()) return std::nullopt;
            return found->second;
        };
        services_.home = folder_.path();
        services_.currentFolder = folder_.path();
    }

    ScopedEnvironment dataHome_{"XDG_DATA_HOME", models.path().string()};
    ScopedEnvironment httpProxy_{"http_proxy", std::nullopt};
    ScopedEnvironment httpProxyUpper_{"HTTP_PROXY", std::nullopt};
    ScopedEnvironment allProxy_{"all_proxy", std::nullopt};
    ScopedEnvironment allProxyUpper_{"ALL_PROXY", std::nullopt};
    TemporaryFolder folder_;
    platform::UserDefaults defaults_;
    Settings settings_;
    SummaryTemplateStore templates_;
    std::map<std::string, std::string> environment_;
    ConsoleTranscriptionServices services_;
};

}  // namespace lorvane::testing
