/*
 * Shows the drop pad, a small floating window that invites the user to drop recordings and names
 * what is being dragged. dropPadDetail() builds that line from the paths and their measured
 * durations. DropPadView lays out the symbol, invitation and detail and paints a dashed outline,
 * and setDetail() swaps the line later, hiding it when empty. DropPadWindow wraps the view in a
 * frameless window placed like the menu bar panel and hands each drag event to a PanelDropTarget
 * through the shared answer functions.
 */
#include "Lorvane/UI/MenuBar/DropPad.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/Program/MediaDurations.h"
#include "Lorvane/UI/MenuBar/MenuBarPanel.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace lorvane {

namespace {

// Outline geometry in pixels: the inset of the stroke's outer edge from the widget's edge, the
// outer corner radius, and the stroke's width.
constexpr qreal outlineInset = 7;
constexpr qreal outlineRadius = 7;
constexpr qreal outlineWidth = 2;

}  // namespace

QString dropPadDetail(const std::vector<std::filesystem::path>& files, const MediaDurations& durations,
                      const Localizer& localizer) {
    // No files give an empty line, which the view hides.
    if (files.empty()) return {};
    QString detail;
    std::optional<double> seconds;
    // One file shows its name and its own duration.
    if (files.size() == 1) {
        detail = QString::fromStdString(files.front().filename().string());
        seconds = durations.duration(files.front());
    } else {
        // This branch always has at least two files, so English always uses the plural; the
        // Russian form is chosen from the count.
        const auto count = static_cast<int64_t>(files.size());
        detail = QString::number(count) + QLatin1Char(' ') +
                 (localizer.language() == InterfaceLanguage::english
                      ? QStringLiteral("recordings")
                      : QString::fromStdString(pluralizeRU(count, "запись", "записи", "записей")));
        // The total is used as durations returns it; when it has no value the line ends at the
        // count.
        seconds = durations.total(files);
    }
    // The duration is appended only when one is known, e.g. "talk.m4a · " followed by the rough
    // duration.
    if (seconds) detail += QStringLiteral(" · ") + QString::fromStdString(formatRoughDuration(*seconds));
    return detail;
}

DropPadView::DropPadView(const QString& detail, const Localizer& localizer, QWidget* parent)
    : QWidget(parent), detail_(new LPText(detail, LP::font(12.5), LP::C::inkThird)) {
    // The width is fixed; the window takes its height from the layout in showUnder().
    setFixedWidth(padWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 18, 16, 18);
    layout->setSpacing(10);
    auto* glyph = new QLabel;
    // The symbol is rendered at the widget's device pixel ratio so it stays sharp on dense
    // screens.
    glyph->setPixmap(LP::symbol(LP::Symbol::arrowDownDoc, 22, LP::C::accent, devicePixelRatioF()));
    glyph->setAlignment(Qt::AlignCenter);
    auto* invitation = new LPText(localizer.text("Отпустите — расшифруем", "Drop it — we’ll transcribe"),
                                  LP::font(15, LP::Weight::semibold), LP::C::ink);
    invitation->setHorizontalAlignment(Qt::AlignHCenter);
    detail_->setHorizontalAlignment(Qt::AlignHCenter);
    detail_->setMaximumLines(2);
    // Middle elision over at most two lines keeps both the start and the extension of a long file
    // name.
    detail_->setElision(LPText::Elision::middle);
    // Hidden when empty so the layout leaves no blank gap under the invitation.
    detail_->setVisible(!detail.isEmpty());
    layout->addWidget(glyph, 0, Qt::AlignHCenter);
    layout->addWidget(invitation);
    layout->addWidget(detail_);
}

void DropPadView::setDetail(const QString& detail) {
    detail_->setText(detail);
    detail_->setVisible(!detail.isEmpty());
}

QString DropPadView::detail() const { return detail_->text(); }

void DropPadView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), LP::C::accentSoft);
    painter.setRenderHint(QPainter::Antialiasing);
    // An inner stroke: the pen's middle lies half its width inside the inset rectangle.
    const qreal middle = outlineInset + outlineWidth / 2;
    const QRectF outline = QRectF(rect()).adjusted(middle, middle, -middle, -middle);
    QPen pen(LP::C::accent, outlineWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Dashes in pen widths: 6 on and 5 off.
    pen.setDashPattern({6 / outlineWidth, 5 / outlineWidth});
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // 7 − 1 = 6 at the pen's middle, so the stroke's outer edge has the radius 7.
    const qreal radius = outlineRadius - outlineWidth / 2;
    painter.drawRoundedRect(outline, radius, radius);
}

DropPadWindow::DropPadWindow(const QString& detail, const Localizer& localizer, PanelDropTarget& target,
                             QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      view_(new DropPadView(detail, localizer, this)),
      target_(target) {
    // Showing without activation leaves the keyboard with the window that had it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

void DropPadWindow::showUnder(const QRect& anchor) {
    // A layout with height-for-width gives a positive height for 300; otherwise the answer is not
    // positive and the size hint's height is used.
    const QSize size(DropPadView::padWidth, view_->heightForWidth(DropPadView::padWidth) > 0
                                                ? view_->heightForWidth(DropPadView::padWidth)
                                                : view_->sizeHint().height());
    // Fixed so the window keeps the size computed when it opened.
    setFixedSize(size);
    // Placed by the same rules as the menu bar panel, on the anchor's screen.
    setGeometry(panelPlacementOnScreen(anchor, size));
    show();
    raise();
}

void DropPadWindow::dragEnterEvent(QDragEnterEvent* event) { answerDragEnter(target_, *event); }

void DropPadWindow::dragMoveEvent(QDragMoveEvent* event) { answerDragMove(target_, *event); }

void DropPadWindow::dragLeaveEvent(QDragLeaveEvent* event) {
    // The target learns that the drag has gone before the leave is accepted.
    target_.dragLeft();
    event->accept();
}

void DropPadWindow::dropEvent(QDropEvent* event) { answerDrop(target_, *event); }

// A release of any button counts as a click; the event is accepted so it goes no further.
void DropPadWindow::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (onClick) onClick();
}

}  // namespace lorvane
