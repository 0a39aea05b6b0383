/*
 * Holds the single definition of cancelAllHandler, which starts out empty.
 */
#include "Lorvane/App/ProcessingQueueBridge.h"

namespace lorvane {

std::function<void()> ProcessingQueueBridge::cancelAllHandler;

}  // namespace lorvane
