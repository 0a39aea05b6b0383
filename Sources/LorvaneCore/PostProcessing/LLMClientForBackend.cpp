/*
 * Builds the language-model client for a backend choice: the default backend comes from
 * makeConfiguredLLMClient, and the local one is an OpenAI-compatible client built from the local
 * endpoint and model settings.
 */
#include "LorvaneCore/PostProcessing/LLMClientForBackend.h"

#include "LorvaneCore/LLM/ConfiguredLLMClient.h"
#include "LorvaneCore/LLM/LLMConfiguration.h"
#include "LorvaneCore/LLM/OpenAICompatibleClient.h"
#include "LorvaneCore/Settings/Settings.h"

namespace lorvane {

std::unique_ptr<LLMClient> makeLLMClient(LLMBackendChoice backend, Settings& settings) {
    if (backend == LLMBackendChoice::defaultBackend) return makeConfiguredLLMClient(settings);
    // The third argument is the key; the local server gets none.
    auto configuration = LLMConfiguration::make(settings.localLLMEndpoint(), settings.localLLMModel(), std::nullopt);
    // No configuration means no client. The queue reports a null client as
    // LLMError::notConfigured.
    if (!configuration) return nullptr;
    return std::make_unique<OpenAICompatibleClient>(std::move(*configuration));
}

}  // namespace lorvane
