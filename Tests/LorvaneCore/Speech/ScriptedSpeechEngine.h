#pragma once

#include "LorvaneCore/Speech/SpeechEngine.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The speech engine double of the host's tests and of the screens that follow
// the host: scripted progress, gates to hold it at, and a scripted failure.
namespace lorvane::testing {

// A gate a double waits at until the test opens it.
class Gate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    bool someoneWaits() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
};

// Reports scripted progress from threads of its own, fails when told, and
// keeps its callbacks so a test can report late.
class ScriptedEngine : public SpeechEngine {
public:
    explicit ScriptedEngine(std::shared_ptr<std::vector<std::string>> calls) : calls_(std::move(calls)) {}

    bool isReady() override { return false; }
    void prepare(const DownloadProgress& download, const VerificationProgress& verification) override {
        record("prepare");
        {
            std::lock_guard lock(mutex);
            ++prepares;
            lateDownload = download;
        }
        prepareGate.pass();
        // Each report comes from another thread, one after the other, unless
        // the test wants them as fast as they can come.
        for (double fraction : fractions) {
            if (reportsFromOwnThreads)
                std::thread([&] { download(fraction); }).join();
            else
                download(fraction);
        }
        for (auto [done, total] : verifications) std::thread([&] { verification(done, total); }).join();
        if (failure) throw std::runtime_error(*failure);
    }
    EngineTranscription transcribeFile(const std::filesystem::path&, TranscriptionLanguage, double,
                                       const TranscriptionProgress&, std::stop_token) override {
        return {};
    }
    void warmUp() override {
        record("warmUp");
        warmUpGate.pass();
    }
    void unload() override {}

    void record(const std::string& call) {
        std::lock_guard lock(mutex);
        calls_->push_back(call);
    }
    int prepareCount() {
        std::lock_guard lock(mutex);
        return prepares;
    }

    std::vector<double> fractions;
    bool reportsFromOwnThreads = true;
    std::vector<std::pair<int, int>> verifications;
    std::optional<std::string> failure;
    Gate prepareGate;
    Gate warmUpGate;
    std::mutex mutex;
    DownloadProgress lateDownload;

private:
    std::shared_ptr<std::vector<std::string>> calls_;
    int prepares = 0;
};

}  // namespace lorvane::testing
