#pragma once

#include <QWidget>

class QVariantAnimation;

namespace lorvane {

// A full-width strip holding one widget that comes and goes in motion: the
// strip opens to the widget's height while the widget comes down from the
// strip's top edge and fades in, and closes the same way as the widget leaves.
// Without motion both happen at once. Empty, the strip is hidden.
class SlidingStrip : public QWidget {
    Q_OBJECT

public:
    explicit SlidingStrip(QWidget* parent = nullptr);

    // Takes the widget as its child; a widget still leaving is gone at once.
    void setContent(QWidget* content, bool animate);
    // The widget leaves and is deleted once it is out.
    void clearContent(bool animate);
    // The widget that is in or coming in; none while empty or leaving.
    QWidget* content() const { return leaving_ ? nullptr : content_; }
    bool isAnimating() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void slideTo(double end, bool animate);
    void finish();
    void discardContent();
    void place();

    QWidget* content_ = nullptr;
    bool leaving_ = false;
    // How far the content is in: 0 out of view, 1 fully shown.
    double progress_ = 0;
    QVariantAnimation* animation_;
};

}  // namespace lorvane
