/*
 * Returns a null agent for any queue, so callers must check the result.
 */
#include "Lorvane/App/MenuBarAgent.h"

namespace lorvane {

std::unique_ptr<MenuBarAgent> makeMenuBarAgent(const std::shared_ptr<ProcessingQueue>&) { return nullptr; }

}  // namespace lorvane
