#pragma once

#include "LorvaneCore/Speech/EngineReadiness.h"
#include "LorvaneCore/Speech/SpeechDetector.h"
#include "LorvaneCore/Speech/SpeechEngine.h"
#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/UUID.h"

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>

namespace lorvane {

// Owns the speech engine and the voice activity detector, prepares both once
// in the background (the engine's preparation, the detector, the warm-up),
// publishes how far that has come and lets callers wait for a ready engine.
//
// Calls run one at a time on the host's own executor; observers are called
// synchronously there (a screen hops to the main queue itself). Each progress
// report of the preparation is a job of its own on that executor, so a report
// may land late.
class SpeechEngineHost : public std::enable_shared_from_this<SpeechEngineHost> {
public:
    using DetectorFactory = std::function<std::shared_ptr<SpeechDetector>()>;
    using Observer = std::function<void(const EngineReadiness&)>;

    // A host over an engine; the detector factory defaults to
    // makeDefaultDetector.
    static std::shared_ptr<SpeechEngineHost> create(std::shared_ptr<SpeechEngine> engine,
                                                    DetectorFactory makeDetector = {});
    // The program's host over a ParakeetEngine on the public export, with the
    // encoder precision the settings ask for; made on first use, never released.
    static SpeechEngineHost& shared();

    ~SpeechEngineHost();

    const std::shared_ptr<SpeechEngine>& engine() const { return engine_; }
    EngineReadiness readiness();

    // Starts the one preparation unless one exists, whatever its outcome was.
    void start();
    // The engine once ready: starts the preparation when there is none, waits
    // for it and rethrows its error (a failed one at once, with no new attempt).
    std::shared_ptr<SpeechEngine> ready();
    // The detector; while a preparation runs, waits for it. None when it failed
    // to load or no preparation was ever started.
    std::shared_ptr<SpeechDetector> speechDetector();
    // After a failure only: forgets the preparation, publishes idle and starts again.
    void retry();

    // Calls the observer at once with the current value, then on every change.
    platform::UUID observe(Observer observer);
    void removeObserver(const platform::UUID& id);

    // The default detector: the package's, with its default configuration,
    // on the published Silero file (loadPublishedVad).
    static std::shared_ptr<SpeechDetector> makeDefaultDetector();

private:
    SpeechEngineHost(std::shared_ptr<SpeechEngine> engine, DetectorFactory makeDetector);

    // On the executor.
    void publish(EngineReadiness value);
    void startOnExecutor();
    void applyReport(EngineReadiness report);

    static void load(const std::weak_ptr<SpeechEngineHost>& weak, std::shared_ptr<SpeechEngine> engine,
                     DetectorFactory makeDetector, std::promise<void> done);

    std::shared_ptr<SpeechEngine> engine_;
    DetectorFactory makeDetector_;
    // Read and written on the executor only.
    EngineReadiness readiness_;
    std::map<platform::UUID, Observer> observers_;
    std::optional<std::shared_future<void>> preparation_;
    std::shared_ptr<SpeechDetector> detector_;
    platform::SerialExecutor executor_{"SpeechEngineHost"};
};

}  // namespace lorvane
