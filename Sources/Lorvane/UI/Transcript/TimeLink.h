#pragma once

#include <QAbstractButton>

namespace lorvane {

// A time of the recording as a link: its timecode in the accent colour,
// monospaced, with no bezel; a click reports the seconds.
class TimeLink : public QAbstractButton {
    Q_OBJECT

public:
    explicit TimeLink(double seconds, QWidget* parent = nullptr);
    double seconds() const { return seconds_; }
    QSize sizeHint() const override;

signals:
    void revealed(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double seconds_;
};

}  // namespace lorvane
