/*
 * Defines five fixed endpoint presets and the array that lists them.
 */
#include "LorvaneCore/Settings/LLMPreset.h"

namespace lorvane {

// The fields are title, endpoint, model, requiresKey and runsLocally. The first three presets need
// a key and are remote; the last two run locally and need none.
const LLMPreset LLMPreset::deepseek{"DeepSeek", "https://api.deepseek.com/v1/chat/completions", "deepseek-chat", true,
                                    false};
const LLMPreset LLMPreset::openAI{"OpenAI", "https://api.openai.com/v1/chat/completions", "gpt-4.1-mini", true, false};
const LLMPreset LLMPreset::groq{"Groq", "https://api.groq.com/openai/v1/chat/completions", "llama-3.3-70b-versatile",
                                true, false};
const LLMPreset LLMPreset::ollama{"Ollama", "http://localhost:11434/v1/chat/completions", "qwen3:8b", false, true};
const LLMPreset LLMPreset::lmStudio{"LM Studio", "http://localhost:1234/v1/chat/completions", "local-model", false,
                                    true};
// Defined after the five presets in the same translation unit, so their initialisation is done
// when it copies them.
const std::array<LLMPreset, 5> LLMPreset::all = {deepseek, openAI, groq, ollama, lmStudio};

}  // namespace lorvane
