#pragma once

#include <array>
#include <string>

namespace lorvane {

// A ready-made chat-completions endpoint the user can pick in one click.
struct LLMPreset {
    std::string title;
    std::string endpoint;  // the full chat-completions address
    std::string model;
    bool requiresKey = false;
    bool runsLocally = false;

    static const LLMPreset deepseek;  // supplies the cloud defaults
    static const LLMPreset openAI;
    static const LLMPreset groq;
    static const LLMPreset ollama;  // supplies the local defaults
    static const LLMPreset lmStudio;
    // The five, in this order.
    static const std::array<LLMPreset, 5> all;
};

}  // namespace lorvane
