#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <optional>
#include <string>

namespace lorvane {

// What one exporter call writes.
struct ExportOptions {
    bool includeTimecodes = true;      // time codes before paragraphs, quotes and sections
    bool includeSpeakers = true;       // speaker names
    bool includeHeader = true;         // the document header
    bool includeSummary = true;        // the summary
    bool includeTranscript = true;     // the text of the transcript
    std::optional<std::string> title;  // none: the source file name
    bool preferReadable = false;       // the readable text instead of the paragraphs, when there is one
    InterfaceLanguage language = InterfaceLanguage::russian;  // language of the fixed texts
};

}  // namespace lorvane
