#pragma once

#include "LorvaneCore/PostProcessing/PersistedPostProcessing.h"
#include "LorvaneCore/PostProcessing/PostProcessingKind.h"

#include <vector>

namespace lorvane {

struct TranscriptRecord;

// Who hands finished results on to the chats that wait for them (the Telegram
// bot). The queue holds it weakly and calls it on the main queue with no lock
// held, so it may call the queue's persist() from inside.
class PostProcessingDelivery {
public:
    virtual ~PostProcessingDelivery() = default;
    // The deliveries waiting for a result, written into the state file at each save.
    virtual std::vector<PersistedPostProcessing::Awaiting> persistedAwaiting() = 0;
    // A job's result, after the record holding it has been stored.
    virtual void deliverPostProcessed(const TranscriptRecord& record, const PostProcessingKind& kind) = 0;
};

}  // namespace lorvane
