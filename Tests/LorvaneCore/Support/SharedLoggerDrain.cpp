// The shared logger appends on its own queue; lines still queued when the
// tests end would create the test HOME again after it has been removed.
#include "LorvaneCore/Log/Logger.h"
#include "Support/TestEnvironment.h"

namespace {

const bool drainsBeforeTheHomeIsRemoved =
    (lorvane::testing::beforeRemovingTestHome([] { lorvane::Logger::shared().flush(); }), true);

}  // namespace
