#pragma once

#include <QWidget>

namespace lorvane {

class Localizer;
class LPSpinner;
class LPText;

// The Telegram page while the bot logs in with the new token: a heading and a
// turning spinner, no controls.
class TelegramCheckingPage : public QWidget {
    Q_OBJECT

public:
    explicit TelegramCheckingPage(QWidget* parent = nullptr);

    void present(const Localizer& localizer);

    LPText* headingText() const { return heading_; }
    LPSpinner* spinner() const { return spinner_; }

private:
    LPText* heading_;
    LPSpinner* spinner_;
};

}  // namespace lorvane
