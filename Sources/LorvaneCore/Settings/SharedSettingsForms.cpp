#include "LorvaneCore/Export/ExportScope.h"
#include "LorvaneCore/Import/ImportedAudio.h"
#include "LorvaneCore/LLM/ConfiguredLLMClient.h"
#include "LorvaneCore/Settings/Settings.h"

// The short forms of operations that take a value of the settings: each reads
// the shared settings once and forwards. They live here so that the folders
// below the settings never reach for the shared instance; the program's own
// callers pass what they read from the settings they were given.
namespace lorvane {

ExportOptions ExportScope::options() const { return options(Settings::shared().interfaceLanguage()); }

void ImportedAudio::cleanUp() const { cleanUp(Settings::deleteTemporaryCopiesNow()); }

std::unique_ptr<LLMClient> makeConfiguredLLMClient() { return makeConfiguredLLMClient(Settings::shared()); }

}  // namespace lorvane
