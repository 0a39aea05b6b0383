/*
 * Builds the panel's content from a MenuPanelModel: a header with the product name and headline,
 * then either an empty-queue hint or the queue rows with a line counting hidden rows, an optional
 * note with a bar, and a column of clickable action rows. Each model signal refreshes only the
 * parts it touches, and each of those refreshes ends in contentChanged(), which updates the
 * geometry and emits contentSizeChanged so the enclosing panel can refit. Queue rows are kept by
 * id and reused across refreshBody() calls while their running state stays. Action rows are thrown
 * away with deleteLater and rebuilt, since a row's own click can cause the rebuild.
 */
#include "Lorvane/UI/MenuBar/MenuPanelView.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/MenuPanelModel.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPDivider.h"
#include "Lorvane/UI/Widgets/LPProgressBar.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace lorvane {

namespace {

constexpr qreal barHeight = 4;

// One line of text that elides as asked instead of wrapping.
LPText* oneLineText(const QFont& font, const QColor& colour, LPText::Elision elision, QWidget* parent) {
    auto* text = new LPText(QString(), font, colour, 0, parent);
    text->setWrapping(false);
    text->setMaximumLines(1);
    text->setElision(elision);
    return text;
}

// Wrapping text with no line limit unless the caller sets one.
LPText* wrappingText(const QFont& font, const QColor& colour, QWidget* parent) {
    auto* text = new LPText(QString(), font, colour, 0, parent);
    text->setWrapping(true);
    return text;
}

// A 4-pixel bar on the panel's track colour.
LPProgressBar* panelBar(double fraction, QWidget* parent) {
    auto* bar = new LPProgressBar(fraction, barHeight, parent);
    bar->setTrackColour(MP::track);
    return bar;
}

// A thin divider in the panel's edge colour.
LPDivider* hairline(QWidget* parent) { return new LPDivider(MP::edge, parent); }

}  // namespace

// ---------------------------------------------------------------- MenuRow

MenuRow::MenuRow(const QString& title, bool muted, std::function<void()> action, QWidget* parent)
    : QWidget(parent), title_(title), muted_(muted), action_(std::move(action)) {
    setAttribute(Qt::WA_Hover);
    // The height is fixed to the hint, so rows never stretch vertically; the width follows the
    // column.
    setFont(LP::font(13));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

QSize MenuRow::sizeHint() const {
    const QFontMetrics metrics(font());
    // The text plus 8 pixels each side and 6 above and below: an 80-pixel title in a 16-pixel font
    // gives 96 by 28.
    return {metrics.horizontalAdvance(title_) + 16, static_cast<int>(std::ceil(metrics.height())) + 12};
}

// A minimum width of 0 lets a long title elide instead of widening the panel.
QSize MenuRow::minimumSizeHint() const { return {0, sizeHint().height()}; }

void MenuRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_) LP::fillRounded(painter, QRectF(rect()), 5, MP::hover);
    painter.setPen(muted_ ? LP::C::inkThird : LP::C::ink);
    // The insets match the padding counted in sizeHint().
    const QRect textBox = rect().adjusted(8, 6, -8, -6);
    const QString shown = fontMetrics().elidedText(title_, Qt::ElideRight, textBox.width());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void MenuRow::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void MenuRow::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void MenuRow::mousePressEvent(QMouseEvent* event) {
    // Only a left press is remembered; any other press clears it.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void MenuRow::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs a left press and a left release inside the row, so dragging out before letting
    // go cancels it.
    const bool clicked = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // The action may rebuild the rows; nothing of this row is touched after it.
    if (clicked && action_) {
        const auto action = action_;
        action();
    }
}

// ---------------------------------------------------------------- queue rows

// A row of the queue: a running row (name, bar, detail) or a waiting row
// (name and detail on one line). Updated in place while its kind stays.
class MenuPanelView::QueueRow : public QWidget {
public:
    // The kind is fixed at construction because the two kinds use different layouts; refreshBody()
    // makes a new widget when a row's running state changes.
    QueueRow(const MenuPanelModel::Row& row, QWidget* parent) : QWidget(parent), isRunning_(row.isRunning) {
        name_ = oneLineText(LP::font(13), LP::C::ink, LPText::Elision::middle, this);
        if (isRunning_) {
            auto* column = new QVBoxLayout(this);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(6);
            // A running row without a fraction shows an empty bar.
            bar_ = panelBar(row.fraction.value_or(0), this);
            detail_ = wrappingText(LP::font(12), LP::C::inkThird, this);
            detail_->setMaximumLines(2);
            column->addWidget(name_);
            column->addWidget(bar_);
            column->addWidget(detail_);
        } else {
            auto* line = new QHBoxLayout(this);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(10);
            detail_ = oneLineText(LP::font(12), LP::C::inkFourth, LPText::Elision::end, this);
            // The detail keeps its full width; the name gives way.
            name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            detail_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            line->addWidget(name_, 1, Qt::AlignBottom);
            line->addWidget(detail_, 0, Qt::AlignBottom);
        }
        update(row);
    }

    bool isRunning() const { return isRunning_; }

    void update(const MenuPanelModel::Row& row) {
        name_->setText(row.name);
        detail_->setText(row.detail);
        if (isRunning_) {
            name_->setTextColour(LP::C::ink);
            // A failed running row colours its detail; a failed waiting row colours its name.
            detail_->setTextColour(row.isFailed ? LP::C::error : LP::C::inkThird);
            bar_->setValue(row.fraction.value_or(0));
        } else {
            name_->setTextColour(row.isFailed ? LP::C::error : LP::C::inkThird);
            // The waiting row's detail is refixed to its new text's width after each update, so it
            // never elides and the name gives way.
            detail_->setFixedWidth(detail_->sizeHint().width());
        }
    }

private:
    bool isRunning_;
    LPText* name_ = nullptr;
    LPText* detail_ = nullptr;
    LPProgressBar* bar_ = nullptr;
};

// ---------------------------------------------------------------- the view

MenuPanelView::MenuPanelView(MenuPanelModel& model, Localizer& localizer, QWidget* parent)
    : QWidget(parent), model_(model), localizer_(localizer) {
    // The width is fixed; the height follows the content through heightForWidth().
    setFixedWidth(panelWidth);
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // With no constraint the layout does not impose a size on the view; the panel sizes it from
    // sizeHint().
    column->setSizeConstraint(QLayout::SetNoConstraint);

    auto* header = new QWidget(this);
    auto* headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(15, 13, 15, 13);
    headerLine->setSpacing(0);
    productName_ = oneLineText(LP::font(13.5, LP::Weight::semibold), LP::C::ink, LPText::Elision::end, header);
    productName_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headline_ = oneLineText(LP::font(12), LP::C::inkThird, LPText::Elision::end, header);
    headline_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    headerLine->addWidget(productName_, 0, Qt::AlignBottom);
    // The expanding spacer pushes the headline to the right edge, at least 10 pixels from the
    // product name.
    headerLine->addSpacerItem(new QSpacerItem(10, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    headerLine->addWidget(headline_, 0, Qt::AlignBottom);
    column->addWidget(header);
    column->addWidget(hairline(this));

    emptyBody_ = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(emptyBody_);
    emptyColumn->setContentsMargins(18, 22, 18, 20);
    emptyColumn->setSpacing(10);
    auto* glyph = new QLabel(emptyBody_);
    glyph->setPixmap(LP::symbol(LP::Symbol::arrowDownDoc, 22, MP::hintGlyph, devicePixelRatioF()));
    glyph->setAlignment(Qt::AlignCenter);
    hint_ = wrappingText(LP::font(13), LP::C::inkSecond, emptyBody_);
    hint_->setHorizontalAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(glyph, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(hint_);
    column->addWidget(emptyBody_);

    queueBody_ = new QWidget(this);
    auto* queueColumn = new QVBoxLayout(queueBody_);
    queueColumn->setContentsMargins(15, 11, 15, 13);
    queueColumn->setSpacing(13);
    queueRows_ = new QVBoxLayout();
    queueRows_->setContentsMargins(0, 0, 0, 0);
    queueRows_->setSpacing(13);
    queueColumn->addLayout(queueRows_);
    // The hidden-rows line sits under the rows inside the queue body, so it disappears with it.
    hiddenLine_ = oneLineText(LP::font(12), LP::C::inkFourth, LPText::Elision::end, queueBody_);
    queueColumn->addWidget(hiddenLine_);
    column->addWidget(queueBody_);

    // The note's divider is kept so that refreshNote() can hide it together with the note.
    noteEdge_ = hairline(this);
    column->addWidget(noteEdge_);
    noteSection_ = new QWidget(this);
    auto* noteColumn = new QVBoxLayout(noteSection_);
    noteColumn->setContentsMargins(15, 11, 15, 11);
    noteColumn->setSpacing(6);
    noteText_ = wrappingText(LP::font(12), LP::C::inkThird, noteSection_);
    noteBar_ = panelBar(0, noteSection_);
    noteColumn->addWidget(noteText_);
    noteColumn->addWidget(noteBar_);
    column->addWidget(noteSection_);
    column->addWidget(hairline(this));

    actions_ = new QWidget(this);
    actionRows_ = new QVBoxLayout(actions_);
    actionRows_->setContentsMargins(8, 7, 8, 7);
    actionRows_->setSpacing(1);
    column->addWidget(actions_);

    connect(&model_, &MenuPanelModel::headlineChanged, this, &MenuPanelView::refreshHeadline);
    // The action rows follow the rows too, since whether the queue is empty decides their order.
    connect(&model_, &MenuPanelModel::rowsChanged, this, [this] {
        refreshBody();
        rebuildActions();
    });
    connect(&model_, &MenuPanelModel::hiddenRowsChanged, this, [this] {
        refreshHiddenLine();
        contentChanged();
    });
    connect(&model_, &MenuPanelModel::noteChanged, this, &MenuPanelView::refreshNote);
    connect(&model_, &MenuPanelModel::noteFractionChanged, this, &MenuPanelView::refreshNote);
    // Try again appears only for a failed note, so the actions are rebuilt with it.
    connect(&model_, &MenuPanelModel::noteIsFailureChanged, this, [this] {
        refreshNote();
        rebuildActions();
    });
    connect(&model_, &MenuPanelModel::telegramRequestsChanged, this, &MenuPanelView::rebuildActions);
    connect(&localizer_, &Localizer::languageChanged, this, &MenuPanelView::rebuildFixedTexts);

    // The initial fill; rebuildFixedTexts() also builds the hidden line and the action rows.
    refreshHeadline();
    refreshBody();
    refreshNote();
    rebuildFixedTexts();
}

MenuPanelView::~MenuPanelView() = default;

QString MenuPanelView::text(const char* russian, const char* english) const {
    return localizer_.text(russian, english);
}

std::vector<MenuRow*> MenuPanelView::actionRows() const {
    std::vector<MenuRow*> rows;
    // Only MenuRow widgets are returned, so the separator is skipped.
    for (int index = 0; index < actionRows_->count(); ++index) {
        if (auto* row = qobject_cast<MenuRow*>(actionRows_->itemAt(index)->widget())) rows.push_back(row);
    }
    return rows;
}

int MenuPanelView::heightForWidth(int width) const {
    QLayout* column = layout();
    // The layout's height for that width, or its total size hint's height when it has no
    // height-for-width.
    return column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
}

// MenuBarPanel::fitContent() sizes the window from this hint.
QSize MenuPanelView::sizeHint() const { return {panelWidth, heightForWidth(panelWidth)}; }

void MenuPanelView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), MP::paper); }

void MenuPanelView::rebuildFixedTexts() {
    productName_->setText(text("Лорвейн", "Lorvane"));
    hint_->setText(
        text("Перетащите запись сюда — окно открывать не нужно", "Drop a recording here — no need to open the window"));
    refreshHiddenLine();
    rebuildActions();
}

void MenuPanelView::refreshHeadline() {
    headline_->setText(model_.headline());
    contentChanged();
}

void MenuPanelView::refreshBody() {
    const auto& rows = model_.rows();
    // Only the layout items are deleted here; the row widgets stay alive for reuse or for the
    // cleanup below.
    for (int index = queueRows_->count() - 1; index >= 0; --index) delete queueRows_->takeAt(index);
    // The old map becomes the pool to reuse from; clearing the moved-from map leaves it empty for
    // this pass.
    std::map<platform::UUID, QueueRow*> reusable = std::move(rowsByID_);
    std::vector<QueueRow*> shown;
    rowsByID_.clear();
    for (const auto& row : rows) {
        QueueRow* widget = nullptr;
        auto found = reusable.find(row.id);
        // A widget is reused only if its kind still fits; otherwise a new one is made, and the old
        // widget, absent from shown, is removed below.
        if (found != reusable.end() && found->second->isRunning() == row.isRunning) {
            widget = found->second;
            reusable.erase(found);
            widget->update(row);
        } else {
            widget = new QueueRow(row, queueBody_);
        }
        // Rows are told apart by id; a repeated id gets a widget of its own that is not kept.
        rowsByID_.emplace(row.id, widget);
        // emplace keeps the first widget mapped to a repeated id; shown still holds every widget
        // in order.
        shown.push_back(widget);
        queueRows_->addWidget(widget);
        widget->show();
    }
    // Widgets from the previous pass that are not shown now are hidden at once and deleted once
    // control returns to the event loop.
    for (QueueRow* widget : rowWidgets_) {
        if (std::find(shown.begin(), shown.end(), widget) != shown.end()) continue;
        widget->hide();
        widget->deleteLater();
    }
    rowWidgets_ = std::move(shown);
    // Exactly one of the hint and the queue is visible.
    emptyBody_->setVisible(rows.empty());
    queueBody_->setVisible(!rows.empty());
    refreshHiddenLine();
    contentChanged();
}

void MenuPanelView::refreshHiddenLine() {
    const int hidden = model_.hiddenRows();
    // In English, 1 gives "and 1 more recording" and 3 gives "and 3 more recordings"; the Russian
    // word form comes from pluralizeRU.
    if (hidden >= 1) {
        const std::string russianWord = pluralizeRU(hidden, "запись", "записи", "записей");
        hiddenLine_->setText(
            localizer_.language() == InterfaceLanguage::english
                ? QStringLiteral("and %1 more %2").arg(hidden).arg(hidden == 1 ? "recording" : "recordings")
                : QStringLiteral("и ещё %1 ").arg(hidden) + QString::fromStdString(russianWord));
    }
    // With no hidden rows the line is hidden and its old text is left as it was.
    hiddenLine_->setVisible(hidden >= 1);
}

void MenuPanelView::refreshNote() {
    const auto& note = model_.note();
    noteEdge_->setVisible(note.has_value());
    noteSection_->setVisible(note.has_value());
    // Without a note the text is emptied as well as hidden.
    noteText_->setText(note.value_or(QString()));
    noteText_->setTextColour(model_.noteIsFailure() ? LP::C::error : LP::C::inkThird);
    const auto& fraction = model_.noteFraction();
    // The bar is shown only when the note has a fraction.
    noteBar_->setVisible(fraction.has_value());
    if (fraction) noteBar_->setValue(*fraction);
    contentChanged();
}

void MenuPanelView::rebuildActions() {
    // The old rows are hidden now but deleted later, because this can run inside a row's own click
    // handler.
    while (QLayoutItem* item = actionRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto add = [this](const QString& title, bool muted, std::function<void()> action) {
        actionRows_->addWidget(new MenuRow(title, muted, std::move(action), actions_));
    };
    // Actions capture the model, not the view, so running one touches nothing of the view even if
    // it rebuilds the rows.
    MenuPanelModel* model = &model_;
    if (model_.noteIsFailure()) {
        // Retry, then close the panel.
        add(text("Попробовать ещё раз", "Try again"), false, [model] {
            model->retry();
            model->dismiss();
        });
    }
    for (const auto& request : model_.telegramRequests()) {
        // One Allow row per request, each capturing its own id.
        add(text("Разрешить ", "Allow ") + request.name, false, [model, id = request.id] { model->allow(id); });
    }
    const auto pickFiles = [&] {
        add(text("Выбрать файлы…", "Choose files…"), false, [model] {
            model->dismiss();
            model->pickFiles();
        });
    };
    const auto openLibrary = [&] {
        add(text("Открыть библиотеку", "Open library"), false, [model] {
            model->dismiss();
            model->openLibrary();
        });
    };
    // With an empty queue Choose files comes first; otherwise Open library does.
    if (model_.rows().empty()) {
        pickFiles();
        openLibrary();
    } else {
        openLibrary();
        pickFiles();
    }
    // Settings and Quit are drawn muted.
    add(text("Настройки…", "Settings…"), true, [model] {
        model->dismiss();
        model->openSettings();
    });
    // The separator has 5 pixels above and below and is not a MenuRow.
    auto* separator = new QWidget(actions_);
    auto* separatorLine = new QVBoxLayout(separator);
    separatorLine->setContentsMargins(0, 5, 0, 5);
    separatorLine->addWidget(hairline(separator));
    actionRows_->addWidget(separator);
    // Quit calls the model without dismissing the panel first.
    add(text("Завершить «Лорвейн»", "Quit Lorvane"), true, [model] { model->quit(); });
    contentChanged();
}

void MenuPanelView::contentChanged() {
    // updateGeometry() makes parent layouts ask for the size again; the signal lets a visible
    // MenuBarPanel refit.
    updateGeometry();
    emit contentSizeChanged();
}

}  // namespace lorvane
