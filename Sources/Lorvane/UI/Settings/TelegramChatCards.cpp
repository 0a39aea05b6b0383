/*
 * Builds the two kinds of chat cards shown in the Telegram tab. PendingChatCard places a two-line
 * name column beside Allow and Decline and re-emits their clicks as argument-free signals, so
 * whoever creates the card must know which chat it belongs to. AllowedChatsList builds one row per
 * entry with the name and status, and on non-owner rows adds Make owner and Remove buttons whose
 * signals carry that row's chat id. All button and line texts are fetched from the localizer once,
 * in the constructors, and are not updated afterwards.
 */
#include "Lorvane/UI/Settings/TelegramChatCards.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPDivider.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// One line that never wraps and is elided at the end when it is too wide.
LPText* singleLine(const QString& text, const QFont& font, const QColor& colour) {
    auto* line = new LPText(text, font, colour);
    // With wrapping off the text stays on one line instead of growing the card taller.
    line->setWrapping(false);
    return line;
}

}  // namespace

PendingChatCard::PendingChatCard(const QString& name, const QString& shownID, Localizer& localizer, QWidget* parent)
    : LPCard(LP::C::accentSoft, LP::C::accentEdge, 9, parent),
      allow_(new LPPrimaryButton(localizer.text("Разрешить", "Allow"), true)),
      decline_(new LPSecondaryButton(localizer.text("Отклонить", "Decline"), true)) {
    setObjectName("pendingChatCard");
    auto* who = new QVBoxLayout;
    who->setSpacing(2);
    who->addWidget(singleLine(name, LP::font(13.5, LP::Weight::semibold), LP::C::ink));
    // shownID is inserted exactly as given after the localized prefix.
    who->addWidget(singleLine(localizer.text("Написал боту · id ", "Messaged the bot · id ") + shownID, LP::font(12.5),
                              LP::C::inkThird));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 11, 14, 11);
    // The name column takes the free width, so the gap before the buttons is
    // at least the spacing.
    row->setSpacing(12);
    row->addLayout(who, 1);
    row->addWidget(allow_, 0, Qt::AlignVCenter);
    row->addWidget(decline_, 0, Qt::AlignVCenter);
    // The card's signals carry no chat id; the receiver tells cards apart by which card sent them.
    connect(allow_, &QAbstractButton::clicked, this, &PendingChatCard::allowClicked);
    connect(decline_, &QAbstractButton::clicked, this, &PendingChatCard::declineClicked);
}

AllowedChatsList::AllowedChatsList(const std::vector<AllowedChatEntry>& entries, Localizer& localizer, QWidget* parent)
    : LPCard(LP::C::paper, LP::C::edgeToolbar, 9, parent) {
    setObjectName("allowedChats");
    auto* rows = new QVBoxLayout(this);
    // The card's edge lies inside its rectangle; the rows keep clear of it.
    rows->setContentsMargins(1, 1, 1, 1);
    rows->setSpacing(0);
    // An index is used so a divider goes only between rows: three entries get dividers after the
    // first and second rows. An empty vector leaves a bare card.
    for (size_t index = 0; index < entries.size(); ++index) {
        const AllowedChatEntry& entry = entries[index];
        auto* row = new QWidget;
        row->setObjectName("allowedChatRow");
        auto* parts = new QHBoxLayout(row);
        parts->setContentsMargins(13, 9, 13, 9);
        parts->setSpacing(12);
        auto* name = singleLine(entry.name, LP::font(13.5), LP::C::ink);
        name->setObjectName("name");
        // The Ignored horizontal policy lets the name shrink below its text width, so a long name
        // is cut instead of widening the row, while the status and the buttons keep their width.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        parts->addWidget(name, 1);
        auto* status = singleLine(entry.status, LP::font(12.5), LP::C::inkFourth);
        status->setObjectName("status");
        parts->addWidget(status, 0, Qt::AlignVCenter);
        // The owner's row gets only its name and status and no buttons.
        if (!entry.isOwner) {
            auto* makeOwner =
                new LPQuietButton(localizer.text("Сделать владельцем", "Make owner"), false, LP::C::accent);
            makeOwner->setObjectName("makeOwner");
            auto* remove = new LPQuietButton(localizer.text("Убрать", "Remove"), false, LP::C::accent);
            remove->setObjectName("remove");
            parts->addWidget(makeOwner, 0, Qt::AlignVCenter);
            parts->addWidget(remove, 0, Qt::AlignVCenter);
            // The id is copied so the lambdas capture a value and do not refer into entries, which
            // may no longer exist after the constructor returns.
            const int64_t chatID = entry.chatID;
            connect(makeOwner, &QAbstractButton::clicked, this, [this, chatID] { emit makeOwnerClicked(chatID); });
            connect(remove, &QAbstractButton::clicked, this, [this, chatID] { emit removeClicked(chatID); });
        }
        rows->addWidget(row);
        // No divider is added after the last row, so the list ends on the card's own edge.
        if (index + 1 < entries.size()) rows->addWidget(new LPDivider(LP::C::edgeRow));
    }
}

}  // namespace lorvane
