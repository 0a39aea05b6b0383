/*
 * Checks a Telegram bot token by asking the Bot API for the bot's identity and printing the answer
 * or the error.
 */
#include "Lorvane/Program/Commands/TelegramCheckCommand.h"

#include "Lorvane/Program/RunBlocking.h"
#include "LorvaneCore/Telegram/TelegramClient.h"
#include "LorvaneCore/Telegram/TelegramConfiguration.h"

#include <exception>

namespace lorvane {

int runTelegramCheck(const Arguments& arguments) {
    const std::optional<std::string> token = valueAfter(arguments, "--telegram-check");
    if (!token) {
        writeLine(stderr, "Нужен токен: --telegram-check <токен>");
        return 2;
    }
    // The command always uses the default base URL; checkTelegramToken itself accepts any URL and
    // output stream.
    return runBlocking<int>([&token] { return checkTelegramToken(*token, TelegramConfiguration::defaultBaseURL); });
}

int checkTelegramToken(const std::string& token, const std::string& baseURL, std::FILE* output) {
    try {
        const TelegramClient client(TelegramConfiguration(token, baseURL));
        writeLine(output, "✓ связь есть, бот @" + client.me());
        return 0;
    } catch (const std::exception& error) {
        // error.what() is printed as it is, to `output` rather than to stderr.
        writeLine(output, std::string("✗ ") + error.what());
        return 1;
    }
}

}  // namespace lorvane
