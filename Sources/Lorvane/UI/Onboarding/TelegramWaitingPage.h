#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPSpinner;
class LPText;

// The bot's public Telegram link, "https://t.me/" and the user name; an
// invalid URL when the name does not make one.
QUrl telegramBotLink(const QString& userName);

// The Telegram page while the bot runs and nobody has written yet: the badge
// with the bot's name, how to become the owner, Open Telegram with the link
// beside it, the waiting line and the quiet skip. The names shown go through
// the demo mask; the button opens the real bot's link.
class TelegramWaitingPage : public QWidget {
    Q_OBJECT

public:
    explicit TelegramWaitingPage(QWidget* parent = nullptr);

    // The bot runs under `userName`.
    void present(const Localizer& localizer, const QString& userName);

    QWidget* badge() const;
    QString badgeText() const;
    LPText* linkText() const { return link_; }
    QAbstractButton* openButton() const { return open_; }
    QAbstractButton* skipButton() const { return skip_; }
    LPSpinner* spinner() const { return spinner_; }

signals:
    void skipClicked();

private:
    class Badge;

    void openBot();

    QString userName_;
    Badge* badge_;
    LPText* heading_;
    LPText* lead_;
    QAbstractButton* open_;
    LPText* link_;
    LPSpinner* spinner_;
    LPText* waiting_;
    QAbstractButton* skip_;
};

}  // namespace lorvane
