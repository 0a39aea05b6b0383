/*
 * Replaces peer names, chat ids and the bot's user name with made-up ones when LORVANE_DEMO is
 * exactly "1". The decision is cached in an atomic the first time isOn() runs, and peer,
 * chatIdText and botUserName each ask isOn() on every call. forgetDecision clears the cache, so
 * the next call reads the environment again.
 */
#include "Lorvane/App/Model/DemoMask.h"

#include "Lorvane/App/Model/Localizer.h"

#include <array>
#include <atomic>
#include <cstdlib>

namespace lorvane::DemoMask {

namespace {

constexpr std::array<const char*, 3> russianNames = {"Анна Соколова", "Михаил Орлов", "Ольга Лебедева"};
constexpr std::array<const char*, 3> englishNames = {"Anna Sokolova", "Mikhail Orlov", "Olga Lebedeva"};

// Builds the id from the list position, not the real chat id. Position 2 gives "1000002", and
// position -1 gives "100000-1".
QString maskedChatId(int64_t position) { return QStringLiteral("100000") + QString::number(position); }

}  // namespace

bool isOnFor(const std::optional<std::string>& value) { return value && *value == "1"; }

namespace {

// What isOn() decided: -1 before its first use. Read from any thread.
std::atomic<int> decision{-1};

}  // namespace

bool isOn() {
    // Relaxed ordering is enough because the cached int is the only shared data. A race on first
    // use only means more than one thread reads the environment.
    int decided = decision.load(std::memory_order_relaxed);
    if (decided < 0) {
        const char* value = std::getenv("LORVANE_DEMO");
        // A missing variable becomes nullopt. Both nullopt and any value other than "1", such as
        // "0" or "true", give 0.
        decided = isOnFor(value ? std::optional<std::string>(value) : std::nullopt) ? 1 : 0;
        decision.store(decided, std::memory_order_relaxed);
    }
    return decided == 1;
}

void forgetDecision() { decision.store(-1, std::memory_order_relaxed); }

QString peer(const std::optional<std::string>& name, int64_t chat, int64_t position) {
    if (isOn()) {
        // The language is read on every call, so a language switch changes the demo names from the
        // next call without any reset.
        const auto& names = Localizer::shared().language() == InterfaceLanguage::english ? englishNames : russianNames;
        // Positions 0 to 2 get a name. Position 3, or a negative position, falls back to "id "
        // plus the masked id, for example "id 1000003".
        if (position >= 0 && position < static_cast<int64_t>(names.size()))
            return QString::fromUtf8(names[static_cast<std::size_t>(position)]);
        return QStringLiteral("id ") + maskedChatId(position);
    }
    if (name) return QString::fromStdString(*name);
    return QStringLiteral("id ") + QString::number(chat);
}

QString chatIdText(int64_t chat, int64_t position) { return isOn() ? maskedChatId(position) : QString::number(chat); }

QString botUserName(const QString& real) { return isOn() ? QStringLiteral("grellow_notes_bot") : real; }

}  // namespace lorvane::DemoMask
