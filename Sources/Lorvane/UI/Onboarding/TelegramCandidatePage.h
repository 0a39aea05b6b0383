#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPCard;
class LPSpinner;
class LPText;

// Someone wrote to the bot: the card of that chat (the initials' avatar, the
// name, the id, "messaged just now"), what becoming the owner means, "Yes,
// that's me" and "No, keep waiting" (both disabled while the test message to
// a confirmed owner is on its way, with a spinner beside them), the failure
// of that message, and the footnote. Name and id go through the demo mask.
class TelegramCandidatePage : public QWidget {
    Q_OBJECT

public:
    explicit TelegramCandidatePage(QWidget* parent = nullptr);

    struct State {
        std::string name;  // as the bot recorded it
        int64_t chatID = 0;
        bool isChecking = false;
        // The description of the test message's failure, once it failed.
        std::optional<std::string> sendFailure;
    };
    void present(const Localizer& localizer, const State& state);

    LPCard* card() const { return card_; }
    LPText* nameText() const { return name_; }
    LPText* idText() const { return id_; }
    LPText* sentText() const { return sent_; }
    QWidget* avatar() const;
    QString initialsText() const;
    QAbstractButton* confirmButton() const { return confirm_; }
    QAbstractButton* declineButton() const { return decline_; }
    LPSpinner* spinner() const { return spinner_; }
    LPText* failureText() const { return failure_; }

signals:
    void confirmClicked();
    void declineClicked();

private:
    class Avatar;

    LPText* heading_;
    LPCard* card_;
    Avatar* avatar_;
    LPText* name_;
    LPText* id_;
    LPText* sent_;
    LPText* lead_;
    QAbstractButton* confirm_;
    QAbstractButton* decline_;
    LPSpinner* spinner_;
    LPText* failure_;
    LPText* footnote_;
};

}  // namespace lorvane
