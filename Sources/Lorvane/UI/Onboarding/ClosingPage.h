#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPText;

// The last page of the first-run flow: a check badge, "All set", where the
// transcripts go, and "Open the library", which ends the flow.
class ClosingPage : public QWidget {
    Q_OBJECT

public:
    ClosingPage(Localizer& localizer, std::function<void(int64_t)> advance, QWidget* parent = nullptr);

    QWidget* badge() const { return badge_; }
    LPText* title() const { return title_; }
    QAbstractButton* openButton() const { return open_; }

private:
    void retext();

    Localizer& localizer_;
    QWidget* badge_;
    LPText* title_;
    LPText* description_;
    QAbstractButton* open_;
};

}  // namespace lorvane
