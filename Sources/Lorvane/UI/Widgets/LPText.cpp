/*
 * Lays out and paints read-only text with QTextLayout. The content and its format ranges go
 * through layOutFitting, which tries the whole text at a width. If the text breaks the line limit,
 * or a line is too wide when not wrapping, it binary-searches how many characters to keep around
 * an ellipsis. currentLayout caches that layout per width for painting, shownText, selection and
 * hit-testing, while heightForWidth caches only a height. Every setting that alters the layout
 * goes through changed(), which drops both caches, resets the selection and asks for new geometry
 * and a repaint.
 */
#include "Lorvane/UI/Widgets/LPText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLine>
#include <algorithm>
#include <cmath>

namespace lorvane {

namespace {

constexpr QChar ellipsis(0x2026);

// Line breaks of the text become the layout's line separators.
QString forLayout(QString text) {
    // One character is swapped for one, so format ranges and cursor positions still line up with
    // content_.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// The formats of `formats` that fall in [from, to), moved by `shift`.
void appendSlice(const QList<QTextLayout::FormatRange>& formats, int from, int to, int shift,
                 QList<QTextLayout::FormatRange>& into) {
    for (const QTextLayout::FormatRange& range : formats) {
        // The range is clipped to the window. Example: a range 2..8 against [5, 10) keeps 5..8,
        // which lands at 5 + shift.
        const int start = std::max(range.start, from);
        const int end = std::min(range.start + range.length, to);
        if (start < end) into.append({start + shift, end - start, range.format});
    }
}

// The format of the character at `position`, for the ellipsis that stands there.
QTextCharFormat formatAt(const QList<QTextLayout::FormatRange>& formats, int position) {
    for (const QTextLayout::FormatRange& range : formats) {
        if (position >= range.start && position < range.start + range.length) return range.format;
    }
    return {};
}

// Never cut a surrogate pair in two.
int backToCharacter(const QString& text, int position) {
    // Backing up one puts the cut before a whole pair, never after its high half.
    if (position > 0 && position < text.size() && text.at(position).isLowSurrogate()) return position - 1;
    return position;
}

}  // namespace

LPText::LPText(QWidget* parent) : QWidget(parent), colour_(palette().color(QPalette::WindowText)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

LPText::LPText(const QString& text, const QFont& font, const QColor& colour, qreal lineSpacing, QWidget* parent)
    : LPText(parent) {
    setFont(font);
    colour_ = colour;
    lineSpacing_ = lineSpacing;
    setText(text);
}

LPText::~LPText() = default;

void LPText::setText(const QString& text) {
    content_ = text;
    formats_.clear();
    changed();
}

void LPText::setRuns(const std::vector<Run>& runs) {
    content_.clear();
    formats_.clear();
    for (const Run& run : runs) {
        QTextCharFormat format;
        if (run.font) format.setFont(*run.font);
        if (run.colour) format.setForeground(*run.colour);
        // Each run's range starts where the text so far ends. Example: the runs "ab" and "cde"
        // give ranges starting at 0 (length 2) and 2 (length 3).
        formats_.append({static_cast<int>(content_.size()), static_cast<int>(run.text.size()), format});
        content_ += run.text;
    }
    changed();
}

QString LPText::shownText() const {
    QString shown = currentLayout().text();
    shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return shown;
}

void LPText::setTextColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void LPText::setLineSpacing(qreal spacing) {
    lineSpacing_ = spacing;
    changed();
}

void LPText::setMaximumLines(int lines) {
    maximumLines_ = std::max(lines, 0);
    changed();
}

void LPText::setElision(Elision elision) {
    elision_ = elision;
    changed();
}

void LPText::setWrapping(bool wraps) {
    wraps_ = wraps;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wraps);
    setSizePolicy(policy);
    changed();
}

void LPText::setSelectable(bool selectable) {
    selectable_ = selectable;
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    anchor_ = cursor_ = 0;
    update();
}

void LPText::setHorizontalAlignment(Qt::Alignment alignment) {
    // Only the horizontal bits are kept; lines are always placed from the top.
    alignment_ = alignment & Qt::AlignHorizontal_Mask;
    changed();
}

QString LPText::selectedText() const {
    const int from = std::min(anchor_, cursor_);
    // The indices point into the laid-out text, which may be elided, so the selection is of what
    // is shown.
    QString selected = currentLayout().text().mid(from, std::abs(cursor_ - anchor_));
    selected.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return selected;
}

QSize LPText::sizeHint() const {
    if (content_.isEmpty()) return {0, 0};
    // A wrapping text asks for a comfortable measure rather than one long line.
    constexpr qreal widestMeasure = 480;
    const qreal natural = naturalWidth();
    // Example: a wrapping text 900 px wide on one line asks for 480 px and for the height it wraps
    // to at that width.
    const int width = static_cast<int>(std::ceil(wraps_ ? std::min(natural, widestMeasure) : natural));
    return {width, heightForWidth(width)};
}

QSize LPText::minimumSizeHint() const {
    if (content_.isEmpty()) return {0, 0};
    // A zero width lets layouts squeeze the text; the height given is the height at its full
    // natural width.
    return {0, heightForWidth(static_cast<int>(std::ceil(naturalWidth())))};
}

int LPText::heightForWidth(int width) const {
    if (content_.isEmpty()) return 0;
    // One cached height per width: asking again at the same width costs nothing, while a new width
    // lays the text out afresh.
    if (width != heightWidth_) {
        height_ = static_cast<int>(std::ceil(heightOf(*layOutFitting(width))));
        heightWidth_ = width;
    }
    return height_;
}

void LPText::paintEvent(QPaintEvent*) {
    QTextLayout& layout = currentLayout();
    QPainter painter(this);
    painter.setPen(colour_);
    QList<QTextLayout::FormatRange> selections;
    if (selectable_ && anchor_ != cursor_) {
        QTextCharFormat format;
        format.setBackground(palette().color(QPalette::Highlight));
        format.setForeground(palette().color(QPalette::HighlightedText));
        // The selection is added as an extra format range over the layout's own formats.
        selections.append({std::min(anchor_, cursor_), std::abs(cursor_ - anchor_), format});
    }
    layout.draw(&painter, QPointF(0, 0), selections);
}

void LPText::resizeEvent(QResizeEvent* event) {
    // Forces a fresh layout even when only the height changed.
    layoutWidth_ = -1;
    QWidget::resizeEvent(event);
}

void LPText::changeEvent(QEvent* event) {
    // A new font changes every measure, so it is handled like new text.
    if (event->type() == QEvent::FontChange) changed();
    QWidget::changeEvent(event);
}

void LPText::mousePressEvent(QMouseEvent* event) {
    if (!selectable_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    anchor_ = cursor_ = cursorAt(event->position());
    update();
}

void LPText::mouseMoveEvent(QMouseEvent* event) {
    if (!selectable_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    cursor_ = cursorAt(event->position());
    update();
}

void LPText::keyPressEvent(QKeyEvent* event) {
    if (selectable_ && event->matches(QKeySequence::Copy)) {
        if (anchor_ != cursor_) QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    if (selectable_ && event->matches(QKeySequence::SelectAll)) {
        anchor_ = 0;
        cursor_ = static_cast<int>(currentLayout().text().size());
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

std::unique_ptr<QTextLayout> LPText::layOut(const Shaped& shaped, qreal width) const {
    auto layout = std::make_unique<QTextLayout>(forLayout(shaped.text), font());
    QTextOption option(alignment_);
    option.setWrapMode(wraps_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setFormats(shaped.formats);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(std::max<qreal>(width, 0));
        line.setPosition(QPointF(0, y));
        // Lines stack with lineSpacing_ added after each. Example: at spacing 3 with 17-px lines,
        // the lines start at y 0, 20 and 40.
        y += line.height() + lineSpacing_;
    }
    layout->endLayout();
    return layout;
}

bool LPText::fits(const QTextLayout& layout, qreal width) const {
    // The line limit applies whether or not the text wraps. Wrapped text skips the width test,
    // because its lines already break to fit.
    if (maximumLines_ > 0 && layout.lineCount() > maximumLines_) return false;
    if (wraps_) return true;
    for (int index = 0; index < layout.lineCount(); ++index) {
        // The hundredth of a pixel absorbs rounding in the measured widths.
        if (layout.lineAt(index).naturalTextWidth() > width + 0.01) return false;
    }
    return true;
}

LPText::Shaped LPText::elided(int kept) const {
    const int length = static_cast<int>(content_.size());
    // End elision keeps `kept` characters from the front. Middle elision splits them, with the
    // head taking the odd one: kept 7 gives 4 at the head and 3 at the tail.
    const int head = backToCharacter(content_, elision_ == Elision::end ? kept : (kept + 1) / 2);
    const int tailEnd = elision_ == Elision::end ? length : backToCharacter(content_, length - kept / 2);
    // The ellipsis stands against the words on either side of it.
    Shaped shaped;
    shaped.text = content_.left(head);
    while (!shaped.text.isEmpty() && shaped.text.back().isSpace()) shaped.text.chop(1);
    int tailStart = tailEnd;
    while (tailStart < length && content_.at(tailStart).isSpace()) ++tailStart;
    const int shownHead = static_cast<int>(shaped.text.size());
    appendSlice(formats_, 0, shownHead, 0, shaped.formats);
    // The ellipsis takes the format of the last head character shown, or of the first character
    // when the head is empty.
    const QTextCharFormat ellipsisFormat = formatAt(formats_, std::max(shownHead - 1, 0));
    shaped.formats.append({shownHead, 1, ellipsisFormat});
    shaped.text += ellipsis;
    // The shift moves tail formats from tailStart to just past the ellipsis at shownHead + 1.
    appendSlice(formats_, tailStart, length, shownHead + 1 - tailStart, shaped.formats);
    shaped.text += content_.mid(tailStart);
    return shaped;
}

std::unique_ptr<QTextLayout> LPText::layOutFitting(qreal width) const {
    auto whole = layOut({content_, formats_}, width);
    if (fits(*whole, width)) return whole;
    // The most characters kept that still fit; fewer always fit at least as well.
    int low = 0;
    // The upper bound is one character fewer than the text. If nothing fits, low stays 0 and only
    // the ellipsis with the trimmed tail is laid out.
    int high = static_cast<int>(content_.size()) - 1;
    while (low < high) {
        // Rounding up keeps the search moving when low and high are one apart.
        const int middle = (low + high + 1) / 2;
        if (fits(*layOut(elided(middle), width), width))
            low = middle;
        else
            high = middle - 1;
    }
    return layOut(elided(low), width);
}

qreal LPText::naturalWidth() const {
    QTextLayout layout(forLayout(content_), font());
    layout.setFormats(formats_);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width is effectively unbounded, so no line wraps; the widest line gives the text's
        // one-line width.
        line.setLineWidth(1e6);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return widest;
}

qreal LPText::heightOf(const QTextLayout& layout) {
    if (layout.lineCount() == 0) return 0;
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    // The height ends at the bottom of the last line, so the lineSpacing_ added after it is not
    // counted.
    return last.position().y() + last.height();
}

QTextLayout& LPText::currentLayout() const {
    // layoutWidth_ is -1 after any change or resize, which forces a fresh layout on the next use.
    if (!layout_ || layoutWidth_ != width()) {
        layout_ = layOutFitting(width());
        layoutWidth_ = width();
    }
    return *layout_;
}

int LPText::cursorAt(const QPointF& point) const {
    const QTextLayout& layout = currentLayout();
    if (layout.lineCount() == 0) return 0;
    for (int index = 0; index < layout.lineCount(); ++index) {
        const QTextLine line = layout.lineAt(index);
        // A point belongs to a line until halfway into the gap below it; anything below the last
        // line goes to the last line.
        if (point.y() < line.position().y() + line.height() + lineSpacing_ / 2 || index == layout.lineCount() - 1)
            return line.xToCursor(point.x());
    }
    return 0;
}

void LPText::changed() {
    layoutWidth_ = -1;
    heightWidth_ = -1;
    // Old selection positions may lie past the end of the new text, so the selection is reset.
    anchor_ = cursor_ = 0;
    updateGeometry();
    update();
}

}  // namespace lorvane
