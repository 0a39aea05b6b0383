#include "Lorvane/Program/Console/ConsoleProgressReporter.h"

#include "LorvaneCore/Text/UnicodeText.h"

namespace lorvane {

ConsoleProgressReporter::ConsoleProgressReporter(std::FILE* errors, Clock clock)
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

void ConsoleProgressReporter::report(const PipelineProgress& progress) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (progress.fraction && lastReportedAt_ && now - *lastReportedAt_ <= std::chrono::milliseconds(100)) return;
    lastReportedAt_ = now;
    const std::string text = line(progress);
    const size_t length = characterCount(text);
    const size_t previous = lastLineLength_;
    lastLineLength_ = length;
    write("\r" + text + std::string(previous > length ? previous - length : 0, ' '));
}

void ConsoleProgressReporter::finish() {
    std::lock_guard lock(mutex_);
    if (lastLineLength_ == 0) return;
    write("\r" + std::string(lastLineLength_, ' ') + "\r");
    lastLineLength_ = 0;
}

void ConsoleProgressReporter::write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), errors_);
    std::fflush(errors_);
}

}  // namespace lorvane
