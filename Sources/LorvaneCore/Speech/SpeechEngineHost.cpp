/*
 * Prepares a speech engine and a voice activity detector once in the background, keeping all host
 * state on one SerialExecutor. startOnExecutor records a shared_future and posts the static load
 * to the shared TaskPool. load holds only a weak pointer to the host, so each step that touches
 * the host goes through the executor and is skipped once the host has gone. Readiness moves
 * through loading, downloading or verifying reports, warmingUp and ready, or ends in failed, and
 * publish hands each change to the observers. ready() and speechDetector() wait on the future
 * outside the executor, so load's own executor jobs can still run.
 */
#include "LorvaneCore/Speech/SpeechEngineHost.h"

#include "LorvaneCore/Log/Logger.h"
#include "LorvaneCore/Settings/Settings.h"
#include "LorvaneCore/Speech/ParakeetEngine.h"
#include "LorvaneCore/Speech/ParakeetExportSource.h"
#include "LorvaneCore/Speech/PublishedVadSource.h"
#include "Platform/Concurrency/TaskPool.h"
#include "Platform/FixedText.h"
#include "Platform/LocalizedDescription.h"
#include "Vokaline/VAD/VadManager.h"

#include <chrono>

namespace lorvane {

namespace {

// Text of a stored exception for the failed readiness, with "unknown error" as the fallback text.
std::string describe(const std::exception_ptr& error) { return platform::localizedDescription(error, "unknown error"); }

}  // namespace

SpeechEngineHost::SpeechEngineHost(std::shared_ptr<SpeechEngine> engine, DetectorFactory makeDetector)
    : engine_(std::move(engine)), makeDetector_(makeDetector ? std::move(makeDetector) : &makeDefaultDetector) {}

SpeechEngineHost::~SpeechEngineHost() = default;

std::shared_ptr<SpeechEngineHost> SpeechEngineHost::create(std::shared_ptr<SpeechEngine> engine,
                                                           DetectorFactory makeDetector) {
    // The constructor is private, so std::make_shared cannot reach it. create therefore always
    // puts the host in a shared_ptr, which weak_from_this in startOnExecutor needs.
    return std::shared_ptr<SpeechEngineHost>(new SpeechEngineHost(std::move(engine), std::move(makeDetector)));
}

SpeechEngineHost& SpeechEngineHost::shared() {
    // The heap shared_ptr is never deleted, so this host's destructor never runs, even at exit.
    // The settings' encoder precision is read only on this first call.
    static auto* host =
        new std::shared_ptr<SpeechEngineHost>(create(std::make_shared<ParakeetEngine>(ParakeetEngine::Dependencies{
            parakeetExportRecognizerSource(Settings::shared().speechEncoderPrecision()), {}, {}, {}})));
    return **host;
}

std::shared_ptr<SpeechDetector> SpeechEngineHost::makeDefaultDetector() {
    return std::make_shared<VadSpeechDetector>(loadPublishedVad());
}

EngineReadiness SpeechEngineHost::readiness() {
    return executor_.sync([this] { return readiness_; });
}

void SpeechEngineHost::publish(EngineReadiness value) {
    // Equal values are dropped, so observers see only changes; a repeated report with the same
    // fraction reaches nobody.
    if (value == readiness_) return;
    readiness_ = std::move(value);
    for (const auto& [id, observer] : observers_) observer(readiness_);
}

void SpeechEngineHost::applyReport(EngineReadiness report) {
    // Once ready or failed, a progress report that arrives late must not move the readiness back
    // to downloading or verifying.
    if (readiness_.isReady() || readiness_.kind == EngineReadiness::Kind::failed) return;
    publish(std::move(report));
}

void SpeechEngineHost::start() {
    executor_.sync([this] { startOnExecutor(); });
}

void SpeechEngineHost::startOnExecutor() {
    // An existing preparation, finished or failed, is kept; only retry clears it.
    if (preparation_) return;
    std::promise<void> done;
    preparation_ = done.get_future().share();
    // engine_ and makeDetector_ are captured by copy, so the load keeps them even if the host is
    // destroyed meanwhile. Only host state is reached through the weak pointer.
    platform::TaskPool::shared().post(
        [weak = weak_from_this(), engine = engine_, makeDetector = makeDetector_,
         done = std::make_shared<std::promise<void>>(std::move(done))](std::stop_token) mutable {
            load(weak, std::move(engine), std::move(makeDetector), std::move(*done));
        });
}

void SpeechEngineHost::load(const std::weak_ptr<SpeechEngineHost>& weak, std::shared_ptr<SpeechEngine> engine,
                            DetectorFactory makeDetector, std::promise<void> done) {
    // Runs a step on the host's executor while the host exists.
    const auto onHost = [&weak](auto&& step) {
        // sync blocks load until the step has run, so each publish is in place before the next
        // stage starts.
        if (const auto host = weak.lock()) host->executor_.sync([&] { step(*host); });
    };
    // Reports are posted rather than run with sync, so an engine callback never waits on the
    // executor; applyReport then drops the late ones.
    const auto report = [weak](EngineReadiness value) {
        if (const auto host = weak.lock())
            host->executor_.post([weak, value = std::move(value)] {
                if (const auto current = weak.lock()) current->applyReport(value);
            });
    };

    onHost([](SpeechEngineHost& host) { host.publish(EngineReadiness::loading()); });
    try {
        engine->prepare(
            // A report may come after the preparation, even after the host has gone.
            [report, weakEngine = std::weak_ptr<SpeechEngine>(engine)](double fraction) {
                const auto current = weakEngine.lock();
                const SpeechEngine::ModelSize size = current ? current->modelDownloadSize() : SpeechEngine::ModelSize{};
                report(EngineReadiness::downloading(fraction, size.listed ? size.bytes : 0));
            },
            [report](int verified, int total) { report(EngineReadiness::verifying(verified, total)); });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Failed is published before the promise is set, so a caller woken in ready() finds failed
        // readiness, and get() rethrows this same exception.
        onHost([&](SpeechEngineHost& host) { host.publish(EngineReadiness::failed(describe(error))); });
        done.set_exception(error);
        return;
    }

    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<SpeechDetector> detector;
    try {
        // A detector failure only leaves detector null. Preparation still goes on to warm-up and
        // ready, and speechDetector() then returns null.
        detector = makeDetector();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        log("VAD: загружен за " + platform::fixedText(seconds, 2) + " с");
    } catch (const std::exception& error) {
        detector.reset();
        log(std::string("VAD: загрузить не удалось (") + platform::localizedDescription(error) +
            ") — тишину вырезать не будем");
    }
    onHost([&](SpeechEngineHost& host) {
        // Stored in the same executor job that publishes warmingUp, so it is in place before done
        // is set and speechDetector's second read finds it.
        host.detector_ = detector;
        host.publish(EngineReadiness::warmingUp());
    });
    // Runs on the pool thread, outside the executor.
    engine->warmUp();
    onHost([](SpeechEngineHost& host) { host.publish(EngineReadiness::ready()); });
    // Set last, after ready is published, so callers of ready() return only once the readiness
    // says ready.
    done.set_value();
}

std::shared_ptr<SpeechEngine> SpeechEngineHost::ready() {
    std::optional<std::shared_future<void>> preparation = executor_.sync([this] {
        // When not ready, startOnExecutor returns early if a preparation exists. A failed one's
        // future comes back, and get() rethrows its error with no new attempt.
        if (readiness_.isReady()) return std::optional<std::shared_future<void>>();
        startOnExecutor();
        return preparation_;
    });
    // Waited outside the executor, because load's sync steps need it; waiting inside would block
    // them.
    if (preparation) preparation->get();
    return engine_;
}

std::shared_ptr<SpeechDetector> SpeechEngineHost::speechDetector() {
    std::shared_ptr<SpeechDetector> detector;
    std::optional<std::shared_future<void>> preparation;
    executor_.sync([&] {
        detector = detector_;
        // The future is taken only when there is no detector yet; with no preparation at all, the
        // result is null at once.
        if (!detector) preparation = preparation_;
    });
    if (detector || !preparation) return detector;
    // wait, not get, so a failed preparation is not rethrown here; detector_ is read again
    // afterwards and may still be null.
    preparation->wait();
    return executor_.sync([this] { return detector_; });
}

void SpeechEngineHost::retry() {
    executor_.sync([this] {
        if (readiness_.kind != EngineReadiness::Kind::failed) return;
        // Clearing the future lets startOnExecutor post a new load. Publishing idle moves the
        // readiness off failed, so applyReport accepts the new reports.
        preparation_.reset();
        publish(EngineReadiness::idle());
        startOnExecutor();
    });
}

platform::UUID SpeechEngineHost::observe(Observer observer) {
    return executor_.sync([&] {
        const platform::UUID id = platform::UUID::random();
        // The first call and the registration happen in one executor job, so no change can slip in
        // between them.
        observer(readiness_);
        observers_.emplace(id, std::move(observer));
        return id;
    });
}

void SpeechEngineHost::removeObserver(const platform::UUID& id) {
    executor_.sync([&] { observers_.erase(id); });
}

}  // namespace lorvane
