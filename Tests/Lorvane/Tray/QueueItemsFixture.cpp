/*
 * Adds each named file under /recordings to the queue, takes its id from the queue's last item,
 * sets its state, and answers the ids in order.
 */
#include "QueueItemsFixture.h"

namespace lorvane::testing {

std::vector<platform::UUID> addItemsInStates(ProcessingQueue& queue,
                                             const std::vector<std::pair<std::string, QueueItemState>>& items) {
    std::vector<platform::UUID> ids;
    for (const auto& [name, state] : items) {
        queue.add({std::filesystem::path("/recordings") / name});
        ids.push_back(queue.items().back().id);
        queue.update(ids.back(), state);
    }
    return ids;
}

}  // namespace lorvane::testing
