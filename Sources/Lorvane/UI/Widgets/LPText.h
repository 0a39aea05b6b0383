#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace lorvane {

// A read-only text of the window, drawn by hand so that its lines can stand
// further apart than the font's own spacing. It takes plain text (never read
// as markup or mnemonics) or a few styled runs; it wraps at word boundaries
// with a height that follows its width, or keeps each line whole; it can stop
// after a number of lines, eliding the end or the middle; and it can let the
// mouse select a stretch, which the standard copy keys put on the clipboard.
class LPText : public QWidget {
    Q_OBJECT

public:
    enum class Elision { end, middle };

    // A stretch of text with its own font or colour (else the widget's).
    struct Run {
        QString text;
        std::optional<QFont> font;
        std::optional<QColor> colour;
    };

    explicit LPText(QWidget* parent = nullptr);
    LPText(const QString& text, const QFont& font, const QColor& colour, qreal lineSpacing = 0,
           QWidget* parent = nullptr);
    ~LPText() override;

    void setText(const QString& text);
    void setRuns(const std::vector<Run>& runs);
    // The whole text, as given.
    QString text() const { return content_; }
    // The text as drawn at the current width, elided where it had to be.
    QString shownText() const;

    void setTextColour(const QColor& colour);
    QColor textColour() const { return colour_; }
    // Extra pixels between two lines of the text.
    void setLineSpacing(qreal spacing);
    // At most `lines` lines (0: no limit); what does not fit is elided.
    void setMaximumLines(int lines);
    void setElision(Elision elision);
    // Off: every line of the text stays whole and is elided when too wide.
    void setWrapping(bool wraps);
    void setSelectable(bool selectable);
    void setHorizontalAlignment(Qt::Alignment alignment);
    QString selectedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wraps_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A text with its format ranges, as handed to a layout.
    struct Shaped {
        QString text;
        QList<QTextLayout::FormatRange> formats;
    };

    std::unique_ptr<QTextLayout> layOut(const Shaped& shaped, qreal width) const;
    bool fits(const QTextLayout& layout, qreal width) const;
    Shaped elided(int kept) const;
    std::unique_ptr<QTextLayout> layOutFitting(qreal width) const;
    qreal naturalWidth() const;
    static qreal heightOf(const QTextLayout& layout);
    QTextLayout& currentLayout() const;
    int cursorAt(const QPointF& point) const;
    void changed();

    QString content_;
    QList<QTextLayout::FormatRange> formats_;
    QColor colour_;
    qreal lineSpacing_ = 0;
    int maximumLines_ = 0;
    Elision elision_ = Elision::end;
    bool wraps_ = true;
    bool selectable_ = false;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    int anchor_ = 0;
    int cursor_ = 0;
    mutable std::unique_ptr<QTextLayout> layout_;
    mutable int layoutWidth_ = -1;
    // Layouts ask for the height at a width many times over.
    mutable int heightWidth_ = -1;
    mutable int height_ = 0;
};

}  // namespace lorvane
