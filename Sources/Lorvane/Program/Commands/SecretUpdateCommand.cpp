/*
 * Reads a secret value from standard input and saves it under the language-model or Telegram
 * account of the secrets store. At a terminal the line is read hidden after a prompt. From a pipe
 * it is read as it comes, with no prompt.
 */
#include "Lorvane/Program/Commands/SecretUpdateCommand.h"

#include "Lorvane/Program/ConsoleStreams.h"
#include "Lorvane/Program/HiddenLineReader.h"
#include "LorvaneCore/Secrets/SecretAccount.h"
#include "LorvaneCore/Secrets/SecretStore.h"
#include "LorvaneCore/Text/UnicodeText.h"

#include <unistd.h>

namespace lorvane {

namespace {

// No key or token comes near it; a longer line is a paste gone wrong.
constexpr std::size_t maximumSecretLineBytes = 64 * 1024;

}  // namespace

int runSecretUpdate(const Arguments& arguments) {
    const bool languageModelKey = hasSwitch(arguments, "--set-llm-key");
    // Any call without --set-llm-key writes the Telegram token.
    const char* account = languageModelKey ? SecretAccount::llmAPIKey : SecretAccount::telegramToken;
    const char* label = languageModelKey ? "Ключ языковой модели" : "Токен телеграм-бота";

    const bool terminal = ::isatty(STDIN_FILENO);
    const std::string prompt = terminal ? "Вставьте значение и нажмите Enter (ввод не отображается):" : "";
    const InputLine line = readInputLine(stdin, terminal, prompt, maximumSecretLineBytes);
    if (line.tooLong) {
        writeLine(stderr, "Значение длиннее 64 КБ — ничего не изменено.");
        return 2;
    }
    // End of input counts as empty. The value itself is never printed; only its count from
    // characterCount is shown.
    const std::string value = trimmedWhitespaceAndNewlines(line.text.value_or(""));
    if (value.empty()) {
        writeLine(stderr, "Пустое значение — ничего не изменено.");
        return 2;
    }
    if (!SecretStore::shared().write(value, account)) {
        writeLine(stderr, "Не удалось записать файл секретов.");
        return 1;
    }
    writeLine(stdout, std::string(label) + ": записан (" + std::to_string(characterCount(value)) + " знаков).");
    return 0;
}

}  // namespace lorvane
