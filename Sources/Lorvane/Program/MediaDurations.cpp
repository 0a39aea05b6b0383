/*
 * Measures the playing time of media files once per path, opening them on a task pool with a cap
 * on concurrent opens and keeping the results on the main queue. A shared State holds the lookup
 * tables, the waiting queue and the count of jobs in flight. Pool jobs capture a shared_ptr to it,
 * so an owner destroyed mid-measurement leaves them harmless. measure() marks paths as asked,
 * queues the measurable ones and calls startWaiting(), which launches jobs up to the cap. Each job
 * posts finish() back to main, which stores a usable result, launches the next file and runs the
 * waiting callbacks.
 */
#include "Lorvane/Program/MediaDurations.h"

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/TaskPool.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace lorvane {

// The tables and the waiting list; touched on the main queue only. Jobs in
// flight keep it alive, so an owner may go while files are being opened.
struct MediaDurations::State : std::enable_shared_from_this<State> {
    // Runs on a pool worker; a std::exception it throws counts as no duration.
    Opener open;
    platform::TaskPool* pool = nullptr;
    platform::MainQueue* main = nullptr;
    // Upper bound on jobs in flight; the constructor raises anything below 1 to 1.
    int concurrentOpens = 2;

    // Keyed by the path's text: the panel looks every listed path up on each refresh.
    std::unordered_map<std::string, double> measured;
    // Every path ever taken on, whether measured, failed, skipped or still in flight; it keeps a
    // path from being queued twice.
    std::unordered_set<std::string> asked;
    // Paths taken on and not yet answered, with the callbacks waiting for each.
    std::unordered_map<std::string, std::vector<std::function<void()>>> pending;
    // Files queued but not yet handed to the pool, in request order.
    std::deque<std::filesystem::path> waiting;
    // Jobs posted and not yet finished; changed only on the main queue.
    int opening = 0;

    // Posts jobs until the cap is reached or the queue is empty; e.g. with a cap of 2, one open
    // and three waiting, one more starts and two stay queued.
    void startWaiting() {
        while (opening < concurrentOpens && !waiting.empty()) {
            std::filesystem::path file = std::move(waiting.front());
            waiting.pop_front();
            ++opening;
            // Capturing self keeps State alive until the job and its main-queue follow-up have
            // both run.
            pool->post([self = shared_from_this(), file](std::stop_token) {
                std::optional<double> seconds;
                try {
                    seconds = self->open(file);
                } catch (const std::exception&) {
                    seconds.reset();
                }
                // The answer goes back to the main queue, where every table is touched.
                self->main->post([self, file, seconds] { self->finish(file, seconds); });
            });
        }
    }

    void finish(const std::filesystem::path& file, std::optional<double> seconds) {
        --opening;
        std::vector<std::function<void()>> callbacks;
        // Callbacks are taken and erased before any runs, so a callback that calls measure() for
        // this path finds it already answered.
        if (auto entry = pending.find(file.native()); entry != pending.end()) {
            callbacks = std::move(entry->second);
            pending.erase(entry);
        }
        // Failures and NaN, infinite, zero or negative results are not stored, and their callbacks
        // are dropped unrun; the path stays in asked, so it is never retried.
        const bool usable = seconds && std::isfinite(*seconds) && *seconds > 0;
        if (usable) measured.emplace(file.native(), *seconds);
        // The freed slot is refilled before any callback runs.
        startWaiting();
        if (!usable) return;
        for (auto& callback : callbacks) {
            if (callback) callback();
        }
    }
};

// Empty dependencies fall back to durationOfAudioFile, the shared pool and the main queue.
MediaDurations::MediaDurations(Dependencies dependencies) : state_(std::make_shared<State>()) {
    state_->open = dependencies.open ? std::move(dependencies.open) : Opener(durationOfAudioFile);
    state_->pool = dependencies.pool ? dependencies.pool : &platform::TaskPool::shared();
    state_->main = dependencies.main ? dependencies.main : &platform::mainQueue();
    state_->concurrentOpens = std::max(1, dependencies.concurrentOpens);
}

MediaDurations::MediaDurations() : MediaDurations(Dependencies{}) {}

MediaDurations::~MediaDurations() = default;

MediaDurations& MediaDurations::shared() {
    // Allocated and never deleted, so the instance stays valid through static destruction.
    static MediaDurations* const durations = new MediaDurations();
    return *durations;
}

void MediaDurations::measure(const std::vector<std::filesystem::path>& files, std::function<void()> onMeasured) {
    // A path named twice in one call is one caller, called back once.
    std::unordered_set<std::string_view> seen;
    for (const auto& file : files) {
        const std::string& key = file.native();
        if (state_->asked.contains(key)) {
            // Only paths still being measured need a look for repeats within this call.
            auto entry = state_->pending.find(key);
            // The callback is attached once, however often the path repeats in this call; a path
            // already measured, failed or skipped gets nothing, so this callback never runs for
            // it.
            if (entry != state_->pending.end() && seen.insert(key).second) entry->second.push_back(onMeasured);
            continue;
        }
        state_->asked.insert(key);
        // Recorded here so that a repeat later in the same call does not attach the callback
        // again.
        seen.insert(key);
        // A skipped extension is still marked as asked, so it is never queued and no callback ever
        // comes for it.
        if (isUnmeasured(file)) continue;
        state_->pending[key].push_back(onMeasured);
        state_->waiting.push_back(file);
    }
    // One launch pass after all paths are queued; e.g. five new paths with a cap of 2 start two
    // jobs, and the rest start as earlier ones finish.
    state_->startWaiting();
}

// Only measured paths are found; paths in flight, failed or skipped give none.
std::optional<double> MediaDurations::duration(const std::filesystem::path& file) const {
    const auto entry = state_->measured.find(file.native());
    if (entry == state_->measured.end()) return std::nullopt;
    return entry->second;
}

// Stops at the first file without a duration, so a partly measured list gives none rather than a
// partial sum.
std::optional<double> MediaDurations::total(const std::vector<std::filesystem::path>& files) const {
    double sum = 0;
    for (const auto& file : files) {
        const auto seconds = duration(file);
        if (!seconds) return std::nullopt;
        sum += *seconds;
    }
    return sum;
}

// The extension after its dot is lowercased before the lookup; e.g. "Voice.OPUS" gives "opus" and
// is skipped, while a name with no extension is measured.
bool MediaDurations::isUnmeasured(const std::filesystem::path& file) {
    static constexpr std::array<std::string_view, 7> extensions = {"ogg", "oga", "opus", "webm", "mkv", "amr", "wma"};
    std::string extension = file.extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

std::optional<double> durationOfAudioFile(const std::filesystem::path& file) {
    try {
        platform::AudioFile audio(file);
        const double rate = audio.processingFormat().sampleRate;
        // length() counts frames, so frames over the sample rate give seconds; e.g. 441000 frames
        // at 44100 Hz is 10 s. A zero rate gives infinity or NaN, which the check below rejects.
        const double seconds = static_cast<double>(audio.length()) / rate;
        if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
        return seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string formatRoughDuration(double seconds) {
    // Past a hundred thousand hours the words say nothing more.
    static constexpr double longest = 360'000'000.0;
    // NaN becomes 0, and the value is clamped to 0..longest before rounding, which keeps the int64
    // cast in range.
    const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, longest);
    const auto whole = static_cast<int64_t>(std::round(clamped));
    // Anything rounding to 59 s or less, e.g. 59.4, reads as under a minute; 59.5 rounds to 60 and
    // takes the minutes branch.
    if (whole <= 59) return "меньше минуты";
    // Minutes within the hour; e.g. 5430 s gives 5430 / 3600 = 1 hour and (5430 % 3600) / 60 = 30
    // minutes.
    const int64_t minutes = (whole % 3600) / 60;
    if (whole >= 3600) {
        // 48 bytes easily hold the longest text, 100000 hours with its two-byte-per-letter
        // Cyrillic units.
        char text[48];
        std::snprintf(text, sizeof text, "%lld ч %02lld мин", static_cast<long long>(whole / 3600),
                      static_cast<long long>(minutes));
        return text;
    }
    return std::to_string(minutes) + " " + pluralizeRU(minutes, "минута", "минуты", "минут");
}

}  // namespace lorvane
