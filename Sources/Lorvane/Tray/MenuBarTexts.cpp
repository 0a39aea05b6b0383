/*
 * Turns the speech engine's and the bot's states, a queue count and raw menu labels into the short
 * localized sentences the tray shows. Each function stands alone: it switches on a state's kind
 * and picks the Russian or English form through languageText. The download and verify cases hand
 * their numbers to modelFetchText, so these are worded like the other model fetches.
 */
#include "Lorvane/Tray/MenuBarTexts.h"

#include "Lorvane/App/Model/DemoMask.h"
#include "Lorvane/App/Model/QtText.h"
#include "LorvaneCore/ModelIntegrity/ModelFetchProgress.h"
#include "LorvaneCore/Speech/EngineReadiness.h"
#include "LorvaneCore/Telegram/TelegramBotState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lorvane {

QString statusText(const EngineReadiness& readiness, InterfaceLanguage language) {
    using Kind = EngineReadiness::Kind;
    switch (readiness.kind) {
        case Kind::downloading: {
            // Nothing has come yet, or the hub has not listed the model's size: no size to claim.
            const bool sized = readiness.fraction > 0 && readiness.totalBytes > 0;
            // Only the upper end is capped here, since a fraction at or below zero has already
            // made `sized` false, so total is 0 and done comes out 0. Example: fraction 0.25 of
            // 400,000,000 bytes gives done 100,000,000, and fraction 1.5 is taken as 1, so done
            // equals the total.
            const double fraction = std::min(readiness.fraction, 1.0);
            const std::int64_t total = sized ? readiness.totalBytes : 0;
            const auto done = static_cast<std::int64_t>(fraction * static_cast<double>(total));
            // An unsized download is passed on as 0 of 0 bytes, so modelFetchText has no size to
            // show.
            return qtText(modelFetchText(
                ModelFetchProgress::downloading(FetchedModel::speechRecognizer, sized ? done : 0, total), language));
        }
        case Kind::verifying:
            return qtText(modelFetchText(
                ModelFetchProgress::verifying(FetchedModel::speechRecognizer, readiness.done, readiness.total),
                language));
        case Kind::failed:
            return languageText(language, "Не удалось подготовить модель: ", "Couldn’t prepare the model: ") +
                   qtText(readiness.message);
        case Kind::idle: return languageText(language, "Модели ещё не загружены", "Models aren’t loaded yet");
        case Kind::loading: return languageText(language, "Готовлю модель…", "Preparing the model…");
        case Kind::warmingUp: return languageText(language, "Разогреваю модель…", "Warming up the model…");
        case Kind::ready: return languageText(language, "Готово к работе", "Ready to go");
    }
    // Reached only when the kind holds a value outside the listed enumerators; the empty string
    // then shows no text.
    return {};
}

QString telegramStatusText(const TelegramBotState& state, InterfaceLanguage language) {
    using Kind = TelegramBotState::Kind;
    switch (state.kind) {
        case Kind::running:
            // For a running bot the payload is its user name, shown after "@" through the demo
            // mask; for a failed one it is the reason, shown as it is.
            return languageText(language, "Бот на связи: @", "Bot is online: @") +
                   DemoMask::botUserName(qtText(state.payload));
        case Kind::failed:
            return languageText(language, "Бот не работает: ", "Bot isn’t working: ") + qtText(state.payload);
        case Kind::stopped: return languageText(language, "Бот выключен", "Bot is off");
        case Kind::connecting: return languageText(language, "Бот подключается…", "Bot is connecting…");
        case Kind::conflict:
            return languageText(language, "⚠️ Тот же бот запущен на другой машине",
                                "⚠️ The same bot is running on another machine");
    }
    return {};
}

QString queueLine(int64_t count, InterfaceLanguage language) {
    if (language == InterfaceLanguage::english)
        return QStringLiteral("In the queue: %1 %2").arg(count).arg(count == 1 ? "file" : "files");
    // Russian needs three forms, and pluralizeRU picks one from the count, e.g. 3 takes "файла".
    return QStringLiteral("В очереди: %1 ").arg(count) + qtText(pluralizeRU(count, "файл", "файла", "файлов"));
}

QString menuItemText(const QString& text) {
    QString escaped = text;
    // Qt reads a single "&" in a menu label as the shortcut marker, so "Q&A" becomes "Q&&A" and is
    // shown as "Q&A".
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

}  // namespace lorvane
