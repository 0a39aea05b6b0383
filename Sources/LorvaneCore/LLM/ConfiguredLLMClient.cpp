/*
 * Turns the stored settings into a ready client, or null when the model is switched off or no
 * configuration can be made, so callers must check for null.
 */
#include "LorvaneCore/LLM/ConfiguredLLMClient.h"

#include "LorvaneCore/LLM/LLMConfiguration.h"
#include "LorvaneCore/LLM/OpenAICompatibleClient.h"
#include "LorvaneCore/Settings/Settings.h"

namespace lorvane {

std::unique_ptr<LLMClient> makeConfiguredLLMClient(Settings& settings) {
    // Checked first, so a disabled model never reads the endpoint, model or key settings.
    if (!settings.llmEnabled()) return nullptr;
    auto configuration = LLMConfiguration::make(settings.llmEndpoint(), settings.llmModel(), settings.llmAPIKey());
    if (!configuration) return nullptr;
    return std::make_unique<OpenAICompatibleClient>(std::move(*configuration));
}

}  // namespace lorvane
