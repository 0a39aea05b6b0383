#include "Platform/Bundle.h"

namespace platform::bundle {

std::string shortVersion() {
#ifdef LORVANE_VERSION
    return LORVANE_VERSION;
#else
    return {};
#endif
}

}  // namespace platform::bundle
