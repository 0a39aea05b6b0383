#pragma once

// The account names under which the secrets file keeps its values.
namespace lorvane::SecretAccount {

// The API key of the language-model endpoint.
inline constexpr const char* llmAPIKey = "llm-api-key";
// The Telegram bot token.
inline constexpr const char* telegramToken = "telegram-bot-token";

}  // namespace lorvane::SecretAccount
