#pragma once

#include "ModelHub/ModelHub.h"
#include "Platform/Log/RecordingSystemLog.h"
#include "Support/TestEnvironment.h"
#include "Vokaline/Hub/Download/DownloadUtils.h"
#include "Vokaline/Hub/Download/ModelRegistry.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lorvane::testing {

// Forbids downloads while it lives.
struct OfflineSwitch {
    OfflineSwitch() { vokaline::DownloadUtils::enforceOffline = true; }
    ~OfflineSwitch() { vokaline::DownloadUtils::enforceOffline = false; }
};

// A test that downloads from a hub of its own: the registry points at it, the
// back-off waits are recorded instead of slept, temporary files go to a
// folder of the test's, and the package's log lines are recorded.
class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        vokaline::ModelRegistry::setBaseURL(hub.baseURL());
        vokaline::DownloadUtils::enforceOffline = false;
        vokaline::DownloadUtils::setBackoffSleep(
            [this](double seconds, std::stop_token) { delays.push_back(seconds); });
    }
    void TearDown() override { vokaline::DownloadUtils::setBackoffSleep(nullptr); }

    // The package's hub-client log lines, in order.
    std::vector<std::string> hubLog() { return log->messages("DownloadUtils"); }
    bool logged(const std::string& message) { return log->contains(message); }

    // A handler that keeps every report.
    vokaline::DownloadProgressHandler recordProgress() {
        return [this](const vokaline::DownloadProgress& progress) {
            std::lock_guard lock(progressMutex);
            progress_.push_back(progress);
        };
    }
    std::vector<vokaline::DownloadProgress> progress() {
        std::lock_guard lock(progressMutex);
        return progress_;
    }

    // The request paths the hub saw, in order.
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : hub.requests()) paths.push_back(request.path);
        return paths;
    }

    // Runs `load` while the hub cuts the connection inside the file at `path`
    // on every request (the load must fail), then serves the file whole and
    // runs `load` again: the cache must heal by itself, fetching the cut file
    // and nothing that had arrived before the cut. The hub lists files before
    // folders, so the loose files beside a bundle arrive before the cut.
    void expectHealsAfterCutOff(const std::string& repository, const std::string& path,
                                const std::function<void()>& load) {
        hub.listFilesFirst();
        hub.cutOffFile(repository, path);
        EXPECT_ANY_THROW(load()) << "with a cut inside " << path;
        const std::string cut = ModelHub::filePath(repository, path);
        std::set<std::string> arrived;
        for (const auto& request : requestedPaths())
            if (request.find("/resolve/main/") != std::string::npos && request != cut) arrived.insert(request);
        EXPECT_FALSE(arrived.empty()) << "nothing arrived before the cut inside " << path;

        hub.serveFileWhole(repository, path);
        hub.clearRequests();
        EXPECT_NO_THROW(load()) << "after a cut inside " << path;
        const auto again = requestedPaths();
        EXPECT_EQ(std::count(again.begin(), again.end(), cut), 1) << path;
        for (const auto& request : again) EXPECT_FALSE(arrived.contains(request)) << request << " was fetched again";
    }

    static std::size_t filesBelow(const std::filesystem::path& folder) {
        if (!std::filesystem::exists(folder)) return 0;
        return static_cast<std::size_t>(std::count_if(std::filesystem::recursive_directory_iterator(folder),
                                                      std::filesystem::recursive_directory_iterator(),
                                                      [](const auto& entry) { return entry.is_regular_file(); }));
    }

    ModelHub hub;
    TemporaryFolder models;
    TemporaryFolder temporary;
    ScopedEnvironment tmpdir{"TMPDIR", temporary.path().string()};
    ScopedEnvironment hfToken{"HF_TOKEN", std::nullopt};
    ScopedEnvironment hubToken{"HUGGING_FACE_HUB_TOKEN", std::nullopt};
    ScopedEnvironment apiToken{"HUGGINGFACEHUB_API_TOKEN", std::nullopt};
    platform::ScopedSystemLogRecorder log;
    std::vector<double> delays;

private:
    std::mutex progressMutex;
    std::vector<vokaline::DownloadProgress> progress_;
};

// Runs `body`, expects it to throw E and returns the error.
template <class E, class Body>
E thrownBy(Body&& body) {
    try {
        body();
    } catch (const E& error) {
        return error;
    }
    throw std::runtime_error("the expected error was not thrown");
}

}  // namespace lorvane::testing
