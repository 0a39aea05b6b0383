#pragma once

#include "LorvaneCore/LLM/LLMClient.h"
#include "LorvaneCore/PostProcessing/LLMBackendChoice.h"

#include <memory>

namespace lorvane {

class Settings;

// The client a job's backend talks to: `defaultBackend` is
// makeConfiguredLLMClient(settings); `local` is the local server
// ("localLLMEndpoint", else the Ollama preset's) with the model
// "localLLMModel" (else "qwen3:8b") and no key. None when that backend has no
// usable http(s) endpoint; an empty model is not refused.
std::unique_ptr<LLMClient> makeLLMClient(LLMBackendChoice backend, Settings& settings);

}  // namespace lorvane
