#pragma once

#include "Lorvane/UI/Widgets/LPCard.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QAbstractButton;

namespace lorvane {

class Localizer;

// A chat that wrote to the bot and waits for the owner: the name and the
// chat id line as shown, with Allow and Decline, which act on `chatID`.
class PendingChatCard : public LPCard {
    Q_OBJECT

public:
    PendingChatCard(const QString& name, const QString& shownID, Localizer& localizer, QWidget* parent = nullptr);

    QAbstractButton* allowButton() const { return allow_; }
    QAbstractButton* declineButton() const { return decline_; }

signals:
    void allowClicked();
    void declineClicked();

private:
    QAbstractButton* allow_;
    QAbstractButton* decline_;
};

// One allowed chat as the list shows it.
struct AllowedChatEntry {
    int64_t chatID = 0;
    QString name;    // as shown, masked or not
    QString status;  // "владелец" or the approval line
    bool isOwner = false;
};

// The card of allowed chats: one row per entry, a hairline between rows, and
// on every row but the owner's the quiet Make owner and Remove buttons.
class AllowedChatsList : public LPCard {
    Q_OBJECT

public:
    AllowedChatsList(const std::vector<AllowedChatEntry>& entries, Localizer& localizer, QWidget* parent = nullptr);

signals:
    void makeOwnerClicked(int64_t chatID);
    void removeClicked(int64_t chatID);
};

}  // namespace lorvane
