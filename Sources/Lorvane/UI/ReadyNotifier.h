#pragma once

#include "LorvaneCore/Library/TranscriptRecord.h"

#include <memory>
#include <vector>

namespace lorvane {

// Collects the records that finished since the last notice and tells the user
// about them in one notice. This form keeps the list and empties it on flush;
// the desktop notice itself comes with the notifications.
class ReadyNotifier {
public:
    virtual ~ReadyNotifier() = default;

    // The program's notifier, made on first use and never released.
    static const std::shared_ptr<ReadyNotifier>& shared();

    virtual void collect(const TranscriptRecord& record);
    // Tells about every collected record, then empties the list.
    virtual void flush();
    const std::vector<TranscriptRecord>& collected() const { return collected_; }

protected:
    std::vector<TranscriptRecord> collected_;
};

}  // namespace lorvane
