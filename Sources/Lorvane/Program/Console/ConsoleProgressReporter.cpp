/*
 * Turns pipeline and model-fetch reports into Russian text and hands it to the standard-error
 * writer's standing line. One throttle, shared by both kinds of report, drops frequent updates.
 * Both report overloads and finish take the same mutex. The reporter remembers the kind of the
 * last fetch, so a switch between a fetch and the pipeline, or between fetch kinds, is never
 * dropped.
 */
#include "Lorvane/Program/Console/ConsoleProgressReporter.h"

#include "Platform/Log/StandardError.h"

#include <cstdio>
#include <utility>

namespace lorvane {

ConsoleProgressReporter::ConsoleProgressReporter(platform::StandardError& errors, Clock clock)
    : errors_(errors), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::string ConsoleProgressReporter::line(const PipelineProgress& progress) {
    const std::string title = lorvane::title(progress.stage, InterfaceLanguage::russian);
    const std::optional<double> fraction = progress.fraction;
    if (!fraction) return title + "  …";
    char percentage[32];
    // printf's own rounding of the binary value (half to even), as the line has always shown it.
    std::snprintf(percentage, sizeof percentage, "  %3.0f%%", *fraction * 100);
    return title + percentage;
}

bool ConsoleProgressReporter::tooSoon(bool droppable) {
    const auto now = clock_();
    // Uses <= 100 ms, so an update exactly 100 ms after the last one is still dropped. Only a
    // shown update records its time, so the interval counts from the last line actually shown.
    if (droppable && lastReportedAt_ && now - *lastReportedAt_ <= std::chrono::milliseconds(100)) return true;
    lastReportedAt_ = now;
    return false;
}

void ConsoleProgressReporter::report(const PipelineProgress& progress) {
    std::lock_guard lock(mutex_);
    // The fetch kind is read and cleared in one step. As a result, the first pipeline report after
    // a fetch is never dropped, and the next fetch report of either kind is not droppable.
    const bool afterFetch = std::exchange(lastFetch_, std::nullopt).has_value();
    if (tooSoon(progress.fraction && !afterFetch)) return;
    errors_.showStanding(line(progress));
}

void ConsoleProgressReporter::report(const ModelFetchProgress& progress) {
    std::lock_guard lock(mutex_);
    // A fetch report is droppable only when the previous report was a fetch of the same kind. For
    // example, the first check report after the download reports shows at once.
    const bool sameKind = std::exchange(lastFetch_, progress.kind) == progress.kind;
    if (tooSoon(sameKind)) return;
    errors_.showStanding(modelFetchText(progress, InterfaceLanguage::russian));
}

void ConsoleProgressReporter::finish() {
    std::lock_guard lock(mutex_);
    errors_.clearStanding();
}

}  // namespace lorvane
