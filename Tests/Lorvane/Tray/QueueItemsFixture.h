#pragma once

#include "LorvaneCore/Queue/ProcessingQueue.h"

#include <string>
#include <utility>
#include <vector>

namespace lorvane::testing {

// Adds one item per name (a file below "/recordings") to the queue and gives
// each the state asked for; answers their ids in order.
std::vector<platform::UUID> addItemsInStates(ProcessingQueue& queue,
                                             const std::vector<std::pair<std::string, QueueItemState>>& items);

}  // namespace lorvane::testing
