/*
 * Keeps finished records in a vector until flush empties it; shared() hands out one instance for
 * the whole program.
 */
#include "Lorvane/UI/ReadyNotifier.h"

namespace lorvane {

const std::shared_ptr<ReadyNotifier>& ReadyNotifier::shared() {
    static const auto* notifier = new std::shared_ptr<ReadyNotifier>(std::make_shared<ReadyNotifier>());
    return *notifier;
}

void ReadyNotifier::collect(const TranscriptRecord& record) { collected_.push_back(record); }

void ReadyNotifier::flush() { collected_.clear(); }

}  // namespace lorvane
