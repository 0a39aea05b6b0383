/*
 * Builds the stores the program uses, from the running test's HOME: defaults, the secrets file,
 * settings over both of those, the library and the templates folder.
 */
#include "HomeStores.h"

#include "LibraryFixture.h"
#include "LorvaneCore/Shared/ApplicationFolders.h"
#include "Platform/Bundle.h"
#include "Platform/Files/Folders.h"

namespace lorvane::testing {

std::filesystem::path secretsFile() { return applicationSupportDirectory() / "secrets.dat"; }

HomeStores::HomeStores()
    : defaults(platform::bundle::identifier, platform::folders::defaults()),
      secrets(secretsFile()),
      settings(defaults, secrets),
      library(libraryFolder()),
      templates(applicationSupportDirectory() / "Templates") {}

}  // namespace lorvane::testing
