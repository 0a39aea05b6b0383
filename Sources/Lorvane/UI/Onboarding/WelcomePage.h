#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class QAbstractButton;

namespace lorvane {

class AppMark;
class Localizer;
class LPText;

// The first page of the first-run flow: the application mark, the program's
// name, what it does and "Get started", which moves the flow to the model page.
class WelcomePage : public QWidget {
    Q_OBJECT

public:
    WelcomePage(Localizer& localizer, std::function<void(int64_t)> advance, QWidget* parent = nullptr);

    AppMark* mark() const { return mark_; }
    LPText* title() const { return title_; }
    LPText* description() const { return description_; }
    QAbstractButton* startButton() const { return start_; }

private:
    void retext();

    Localizer& localizer_;
    AppMark* mark_;
    LPText* title_;
    LPText* description_;
    QAbstractButton* start_;
};

}  // namespace lorvane
