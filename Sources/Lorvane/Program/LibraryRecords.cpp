/*
 * Two wrappers over the shared transcript store's full listing that differ only in how a failure
 * is handled: one turns it into an empty list, the other reports it on standard error and gives
 * none.
 */
#include "Lorvane/Program/LibraryRecords.h"

#include "Lorvane/Program/ConsoleStreams.h"
#include "LorvaneCore/Library/TranscriptStore.h"
#include "Platform/LocalizedDescription.h"

#include <exception>

namespace lorvane {

std::vector<TranscriptRecord> allRecordsOrNone() {
    // Only std::exception and its subclasses are caught; anything else thrown still propagates.
    try {
        return TranscriptStore::shared().all();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::vector<TranscriptRecord>> allRecordsOrReport(std::string_view failurePrefix) {
    try {
        return TranscriptStore::shared().all();
    } catch (const std::exception& error) {
        writeLine(stderr, std::string(failurePrefix) + platform::localizedDescription(error));
        return std::nullopt;
    }
}

}  // namespace lorvane
