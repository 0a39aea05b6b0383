#pragma once

#include "LorvaneCore/LLM/LLMClient.h"

#include <memory>

namespace lorvane {

class Settings;

// The client the settings describe: none when "llmEnabled" is off or the
// endpoint ("llmEndpoint", by default the DeepSeek preset's) is not an http(s)
// address; else an OpenAICompatibleClient for that endpoint, the model
// "llmModel" (by default "deepseek-chat"; a stored "" is sent as "") and the
// stored key, if any. Neither a model nor a key is required.
std::unique_ptr<LLMClient> makeConfiguredLLMClient(Settings& settings);
std::unique_ptr<LLMClient> makeConfiguredLLMClient();  // over Settings::shared()

}  // namespace lorvane
