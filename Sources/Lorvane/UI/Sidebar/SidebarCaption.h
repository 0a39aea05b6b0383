#pragma once

#include <QWidget>

namespace lorvane {

// A section caption of the sidebar: its title in capitals, small, semibold and
// tracked, in the faint caption ink, below a given space.
class SidebarCaption : public QWidget {
    Q_OBJECT

public:
    explicit SidebarCaption(int top, QWidget* parent = nullptr);

    // The title as shown (upper-cased).
    const QString& text() const { return text_; }
    void setTitle(const QString& title);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int top_;
    QString text_;
};

}  // namespace lorvane
