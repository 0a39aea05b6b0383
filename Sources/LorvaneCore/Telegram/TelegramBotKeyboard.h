#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Telegram/BotFileFormat.h"
#include "LorvaneCore/Telegram/WantedText.h"
#include "Platform/UUID.h"

#include <optional>
#include <string>
#include <vector>

// The bot's inline keyboards and the data their buttons carry.
namespace lorvane::TelegramBotKeyboard {

struct Button {
    std::string text;
    std::string data;
};
using Rows = std::vector<std::vector<Button>>;

// "want:<scope>:<ID>:<wanted>"
std::string wantData(std::string_view scope, const platform::UUID& id, WantedText wanted);
// "fmt:<record ID>:<wanted>:<format>"
std::string formatData(const platform::UUID& recordID, WantedText wanted, BotFileFormat format);

// {"inline_keyboard": [[{"text", "callback_data"}, …], …]} compact, empty rows
// left out; "" when it cannot be encoded.
std::string json(const Rows& rows);

// One row of the wanted texts but `without`, each asking "want:<scope>:<id>:…".
std::string choice(std::string_view scope, const platform::UUID& id, std::optional<WantedText> without,
                   InterfaceLanguage language);
// After a document: the other wanted texts ("want:more:…"), then the other
// formats ("в Markdown" …; PDF only when `pdfAvailable`).
std::string followUp(const platform::UUID& recordID, WantedText sent, BotFileFormat format, bool pdfAvailable,
                     InterfaceLanguage language);

}  // namespace lorvane::TelegramBotKeyboard
