#pragma once

#include <string>

namespace lorvane::EmbeddedFonts {

// The eight @font-face rules (JetBrains Mono and Spectral, Cyrillic and Latin
// subsets as base64 WOFF2 data addresses), joined by line feeds. Built once per
// process on first use; safe to call from any thread.
const std::string& css();

}  // namespace lorvane::EmbeddedFonts
