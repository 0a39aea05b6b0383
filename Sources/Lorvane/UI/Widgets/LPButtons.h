#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <optional>

// The four button looks of the window: primary (accent-filled), secondary
// (outlined on white), copy (outlined, accent-filled while its owner marks the
// copy done) and quiet (text only, optionally underlined). Each paints itself
// at its ideal size; hover shows at once from enter and leave events, pressed
// from isDown(), and a disabled button keeps its style's look.
namespace lorvane {

class LPButton : public QAbstractButton {
    Q_OBJECT

public:
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool isHovering() const { return hovering_; }

protected:
    // What one state of a button looks like.
    struct Face {
        QFont font;
        QColor text;
        std::optional<QColor> fill;
        std::optional<QColor> outline;  // a 1-px line inside the shape's edge
        qreal radius = 0;
        int horizontalPadding = 0;
        int verticalPadding = 0;
        std::optional<int> height;  // else the label's height and the padding
        bool underline = false;
        qreal pressedOpacity = 1;
    };

    LPButton(const QString& text, QWidget* parent);
    virtual Face face() const = 0;
    // Call after a change of a field that changes the face.
    void restyle();

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

class LPPrimaryButton : public LPButton {
    Q_OBJECT

public:
    explicit LPPrimaryButton(const QString& text, bool compact = false, QWidget* parent = nullptr);

protected:
    Face face() const override;

private:
    bool compact_;
};

class LPSecondaryButton : public LPButton {
    Q_OBJECT

public:
    explicit LPSecondaryButton(const QString& text, bool compact = false, QWidget* parent = nullptr);

protected:
    Face face() const override;

private:
    bool compact_;
};

class LPCopyButton : public LPButton {
    Q_OBJECT

public:
    LPCopyButton(const QString& text, bool done, QWidget* parent = nullptr);
    // The owner marks the copy done, and clears the mark again, itself.
    void setDone(bool done);
    bool isDone() const { return done_; }

protected:
    Face face() const override;

private:
    bool done_;
};

class LPQuietButton : public LPButton {
    Q_OBJECT

public:
    LPQuietButton(const QString& text, bool underlined, const QColor& tint, QWidget* parent = nullptr);

protected:
    Face face() const override;

private:
    bool underlined_;
    QColor tint_;
};

}  // namespace lorvane
