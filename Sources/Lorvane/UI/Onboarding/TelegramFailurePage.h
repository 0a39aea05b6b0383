#pragma once

#include <QWidget>
#include <string>

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPText;

// The Telegram page after a failed login. A message that says Telegram could
// not be reached gets "Can't reach Telegram" over an explanation naming the
// Bot API's host; any other gets "Couldn't connect" over the message itself.
// Then Try again and Skip.
class TelegramFailurePage : public QWidget {
    Q_OBJECT

public:
    explicit TelegramFailurePage(QWidget* parent = nullptr);

    // The bot failed with `message` (its own text, Russian).
    void present(const Localizer& localizer, const std::string& message);

    LPText* headingText() const { return heading_; }
    LPText* bodyText() const { return body_; }
    QAbstractButton* retryButton() const { return retry_; }
    QAbstractButton* skipButton() const { return skip_; }

signals:
    void retryClicked();
    void skipClicked();

private:
    LPText* heading_;
    LPText* body_;
    QAbstractButton* retry_;
    QAbstractButton* skip_;
};

}  // namespace lorvane
