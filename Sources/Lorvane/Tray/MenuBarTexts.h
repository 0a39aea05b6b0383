#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <QString>

namespace lorvane {

struct EngineReadiness;
struct TelegramBotState;

// The speech engine's readiness in one sentence: the tray icon's tooltip, the
// panel's note and the service menu's first line. A download fraction outside
// 0…1 (or not a number) is taken at the nearest end (0).
QString statusText(const EngineReadiness& readiness, InterfaceLanguage language);

// The bot's state in one sentence, its user name through the demo mask.
QString telegramStatusText(const TelegramBotState& state, InterfaceLanguage language);

// "В очереди: 3 файла" / "In the queue: 3 files".
QString queueLine(int64_t count, InterfaceLanguage language);

// A text for a menu item: "&" doubled, so that it shows as itself and never
// marks a shortcut letter.
QString menuItemText(const QString& text);

}  // namespace lorvane
