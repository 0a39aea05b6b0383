/*
 * Defines the static cancel-all hook, an empty function until assigned.
 */
#include "Lorvane/App/Model/ProcessingQueueBridge.h"

namespace lorvane {

std::function<void()> ProcessingQueueBridge::cancelAllHandler;

}  // namespace lorvane
