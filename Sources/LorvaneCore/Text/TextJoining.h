#pragma once

#include "Platform/TextJoining.h"

namespace lorvane {

using platform::joinedText;

}  // namespace lorvane
