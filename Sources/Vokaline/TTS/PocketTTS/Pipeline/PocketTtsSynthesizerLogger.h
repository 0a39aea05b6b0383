#pragma once

#include "Vokaline/Shared/AppLogger.h"

namespace vokaline::PocketTtsSynthesizer {

// The synthesizer's logger (category "PocketTtsSynthesizer"), made once on first use.
const AppLogger& logger();

}  // namespace vokaline::PocketTtsSynthesizer
