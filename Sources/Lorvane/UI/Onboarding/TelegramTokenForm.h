#pragma once

#include <QWidget>

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPText;
class LPTextField;

// The Telegram page before the bot runs: what the bot is for, the token field
// with its hint, Connect (enabled whenever the field is not exactly empty)
// and Skip. The field's text is the page's typed token; Return in it does
// nothing. Under the field, the line that says the token could not be kept.
class TelegramTokenForm : public QWidget {
    Q_OBJECT

public:
    explicit TelegramTokenForm(QWidget* parent = nullptr);

    // Sets every text in the localizer's language; the error line shows when
    // the last attempt could not write the token.
    void present(const Localizer& localizer, bool tokenNotSaved);

    LPTextField* field() const { return field_; }
    QAbstractButton* connectButton() const { return connect_; }
    QAbstractButton* skipButton() const { return skip_; }
    LPText* errorLine() const { return error_; }

signals:
    void connectClicked();
    void skipClicked();

private:
    LPText* heading_;
    LPText* lead_;
    LPText* label_;
    LPTextField* field_;
    LPText* hint_;
    LPText* error_;
    QAbstractButton* connect_;
    QAbstractButton* skip_;
    LPText* note_;
};

}  // namespace lorvane
