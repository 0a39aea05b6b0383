#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

// The mask that lets the window be shown or filmed without revealing the
// Telegram peers it talks to: with LORVANE_DEMO=1 at launch, every place that
// shows a peer's name or chat id, or the bot's user name, shows made-up ones
// instead. Nothing stored changes. Used on the GUI thread.
namespace lorvane::DemoMask {

// Whether an environment value of LORVANE_DEMO (nullopt when it is absent)
// turns the mask on: exactly "1" does, anything else does not.
bool isOnFor(const std::optional<std::string>& value);

// Whether the mask is on in this process: LORVANE_DEMO read once, on first use.
bool isOn();

// Forgets what isOn() decided, so its next use reads LORVANE_DEMO again: for
// a test process, whose tests each set the variable for themselves.
void forgetDecision();

// The name to show for a peer at the 0-based `position` of the list shown:
// with the mask on, the demo name at that position in the interface language
// (read from Localizer::shared() at call time), past the three names
// "id 100000" and the position; with it off, the stored `name` as it is
// (empty included), else "id " and the chat id.
QString peer(const std::optional<std::string>& name, int64_t chat, int64_t position);

// The chat id to show for the peer at `position`: "100000" and the position
// with the mask on, the chat id otherwise. "id " + chatIdText matches peer's
// fallback.
QString chatIdText(int64_t chat, int64_t position);

// The bot's user name to show (without an at sign): "grellow_notes_bot" with
// the mask on, `real` otherwise.
QString botUserName(const QString& real);

}  // namespace lorvane::DemoMask
