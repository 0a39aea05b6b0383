/*
 * Defines the updater's build-supplied strings: the channel page must be defined at compile time,
 * while an undefined signing key becomes empty. Both are defined before the manifest address,
 * which is built from the page.
 */
#include "LorvaneCore/Update/UpdateConstants.h"

#ifndef LORVANE_UPDATE_CHANNEL_PAGE
#error "the build sets LORVANE_UPDATE_CHANNEL_PAGE"
#endif
#ifndef LORVANE_UPDATE_SIGNING_PUBLIC_KEY
#define LORVANE_UPDATE_SIGNING_PUBLIC_KEY ""
#endif

namespace lorvane {

const std::string UPDATE_CHANNEL_PAGE = LORVANE_UPDATE_CHANNEL_PAGE;
const std::string UPDATE_MANIFEST_URL = UPDATE_CHANNEL_PAGE + "update.json";
const std::string UPDATE_SIGNING_PUBLIC_KEY = LORVANE_UPDATE_SIGNING_PUBLIC_KEY;

}  // namespace lorvane
