/*
 * Builds the inline keyboards attached to the bot's messages. Each button carries a
 * colon-separated callback string, either "want:" followed by scope, id and wanted text, or "fmt:"
 * followed by record, wanted text and format. Rows of buttons are encoded into the inline_keyboard
 * JSON. `choice` gives a single row, and `followUp` gives two rows.
 */
#include "LorvaneCore/Telegram/TelegramBotKeyboard.h"

#include <nlohmann/json.hpp>

namespace lorvane::TelegramBotKeyboard {

std::string wantData(std::string_view scope, const platform::UUID& id, WantedText wanted) {
    return "want:" + std::string(scope) + ":" + id.string() + ":" + std::string(rawValue(wanted));
}

std::string formatData(const platform::UUID& recordID, WantedText wanted, BotFileFormat format) {
    return "fmt:" + recordID.string() + ":" + std::string(rawValue(wanted)) + ":" + std::string(rawValue(format));
}

// An empty row is skipped; in followUp the format row can be empty, for example when the only
// other format is PDF and no PDF is available.
std::string json(const Rows& rows) {
    try {
        auto keyboard = nlohmann::json::array();
        for (const auto& row : rows) {
            if (row.empty()) continue;
            auto buttons = nlohmann::json::array();
            for (const auto& button : row)
                buttons.push_back(nlohmann::json{{"text", button.text}, {"callback_data", button.data}});
            keyboard.push_back(std::move(buttons));
        }
        return nlohmann::json{{"inline_keyboard", std::move(keyboard)}}.dump();
    } catch (const nlohmann::json::exception&) {
        return "";
    }
}

std::string choice(std::string_view scope, const platform::UUID& id, std::optional<WantedText> without,
                   InterfaceLanguage language) {
    std::vector<Button> row;
    // Comparing with an empty optional is never equal, so when `without` is empty every wanted
    // text gets a button.
    for (WantedText wanted : allWantedTexts)
        if (wanted != without) row.push_back({buttonTitle(wanted, language), wantData(scope, id, wanted)});
    return json({row});
}

std::string followUp(const platform::UUID& recordID, WantedText sent, BotFileFormat format, bool pdfAvailable,
                     InterfaceLanguage language) {
    // Row 0 holds the other wanted texts and row 1 the other formats, in that order.
    Rows rows(2);
    for (WantedText wanted : allWantedTexts)
        if (wanted != sent) rows[0].push_back({buttonTitle(wanted, language), wantData("more", recordID, wanted)});
    for (BotFileFormat other : allBotFileFormats) {
        if (other == format || (other == BotFileFormat::pdf && !pdfAvailable)) continue;
        // The data keeps `sent`, so a press asks for the same text again in the other format.
        rows[1].push_back({localizedText("в ", "as ", language) + std::string(displayTitle(other)),
                           formatData(recordID, sent, other)});
    }
    return json(rows);
}

}  // namespace lorvane::TelegramBotKeyboard
