#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPText;

// The Telegram step until the bot's own page takes its place: the question
// and a way past it to the closing page.
class TelegramSkipPage : public QWidget {
    Q_OBJECT

public:
    TelegramSkipPage(Localizer& localizer, std::function<void(int64_t)> advance, QWidget* parent = nullptr);

    QAbstractButton* skipButton() const { return skip_; }

private:
    void retext();

    Localizer& localizer_;
    LPText* title_;
    QAbstractButton* skip_;
};

}  // namespace lorvane
