#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Settings/Settings.h"

namespace lorvane {

ExportOptions ExportScope::options() const {
    ExportOptions options;
    options.includeTimecodes = contains(timecodes);
    options.includeSpeakers = contains(speakers);
    options.includeSummary = contains(summary);
    options.includeTranscript = contains(readable) || contains(verbatim);
    options.preferReadable = contains(readable) && !contains(verbatim);
    options.includeHeader = true;
    options.title = std::nullopt;
    options.language = Settings::shared().interfaceLanguage();
    return options;
}

}  // namespace lorvane
