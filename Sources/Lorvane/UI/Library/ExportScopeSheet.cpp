/*
 * Builds the export scope dialog: a header, one ScopeRow per entry of memberTitles with a divider
 * after the verbatim row, and a footer with Cancel and Save. The rows keep no ticks of their own:
 * refresh reads them from services_.scope, and flip writes a toggled scope through
 * services_.setScope and then reads it back. Save, Cancel, Enter, Escape and closing the window
 * only call the services' callbacks, which leaves the dialog open for its owner to hide. Each
 * language change refills every text and refits the fixed height.
 */
#include "Lorvane/UI/Library/ExportScopeSheet.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPShapes.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

namespace lorvane {

namespace {

// fitHeight fixes the sheet at this width and derives the height for it.
constexpr int sheetWidth = 420;
constexpr int boxSide = 15;
// A row's title starts 15 + 10 = 25 px from its left edge.
constexpr int boxToTitle = 10;

struct MemberTitle {
    ExportScope member;
    std::string_view russian;
    std::string_view english;
};
// In the order of the sheet; a divider follows the third.
const MemberTitle memberTitles[] = {
    {ExportScope::summary, "Конспект", "Summary"},
    {ExportScope::readable, "Читаемый текст", "Readable text"},
    {ExportScope::verbatim, "Дословный текст", "Verbatim text"},
    {ExportScope::timecodes, "Тайм-коды", "Timecodes"},
    {ExportScope::speakers, "Имена говорящих", "Speaker names"},
};

// The footer's strip: the field fill with a line along its top.
class Footer : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), LP::C::field);
        painter.fillRect(QRect(0, 0, width(), 1), LP::C::edgeControl);
    }
};

// The line between the text rows and the options, with room above and below.
class ScopeDivider : public QWidget {
public:
    ScopeDivider() {
        // Seven px tall: a 1 px line with 3 px of room above and below.
        setFixedHeight(1 + 2 * 3);
        setObjectName("divider");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 3, width(), 1), LP::C::edgeRow);
    }
};

}  // namespace

ScopeRow::ScopeRow(ExportScope member, QWidget* parent) : QAbstractButton(parent), member_(member) {
    setFont(LP::font(13.5));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ScopeRow::setTicked(bool ticked) {
    ticked_ = ticked;
    update();
}

QSize ScopeRow::sizeHint() const {
    const QFontMetrics metrics(font());
    // The width is box, gap and title; the height is the larger of the box and one text line, so a
    // small font still leaves room for the box.
    return {boxSide + boxToTitle + metrics.horizontalAdvance(text()), std::max(boxSide, metrics.height())};
}

void ScopeRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, (height() - boxSide) / 2.0, boxSide, boxSide);
    if (ticked_) {
        LP::fillRounded(painter, box, 4, LP::C::accent);
        // The check sits 3 px inside the 15 px box, in a 9 px square.
        LP::drawSymbol(painter, LP::Symbol::checkmark, box.adjusted(3, 3, -3, -3), Qt::white);
    } else {
        LP::fillRounded(painter, box, 4, LP::C::paper);
        LP::drawInsideOutline(painter, box, 4, LP::C::edgeControl);
    }
    painter.setFont(font());
    painter.setPen(LP::C::ink);
    painter.drawText(QRectF(boxSide + boxToTitle, 0, width() - boxSide - boxToTitle, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

ExportScopeSheet::ExportScopeSheet(Localizer& localizer, ExportScopeSheetServices services, QWidget* parent)
    : QDialog(parent), localizer_(localizer), services_(std::move(services)) {
    setWindowModality(Qt::WindowModal);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(30, 26, 30, 22);
    body->setSpacing(18);
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    title_ = new LPText(QString(), LP::font(15, LP::Weight::semibold), LP::C::ink);
    subtitle_ = new LPText(QString(), LP::font(12.5), LP::C::inkThird);
    header->addWidget(title_);
    header->addWidget(subtitle_);
    body->addLayout(header);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(11);
    for (const MemberTitle& entry : memberTitles) {
        auto* row = new ScopeRow(entry.member);
        connect(row, &QAbstractButton::clicked, this, [this, member = entry.member] { flip(member); });
        rows_.push_back(row);
        rows->addWidget(row);
        // The divider is not added to rows_, so rows_ holds only the scope rows, in the order of
        // memberTitles.
        if (entry.member == ExportScope::verbatim) {
            rows->addWidget(new ScopeDivider);
        }
    }
    body->addLayout(rows);
    outer->addLayout(body);

    auto* footer = new Footer;
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(22, 14, 22, 14);
    footerLayout->setSpacing(10);
    footerLayout->addStretch();
    cancel_ = new LPSecondaryButton(QString());
    save_ = new LPPrimaryButton(QString());
    cancel_->setObjectName("cancel");
    save_->setObjectName("save");
    footerLayout->addWidget(cancel_);
    footerLayout->addWidget(save_);
    outer->addWidget(footer);
    connect(cancel_, &QAbstractButton::clicked, this, &ExportScopeSheet::reject);
    connect(save_, &QAbstractButton::clicked, this, &ExportScopeSheet::accept);

    connect(&localizer_, &Localizer::languageChanged, this, &ExportScopeSheet::retext);
    retext();
    refresh();
}

void ExportScopeSheet::refresh() {
    // Without a scope getter, every row shows unticked.
    const ExportScope scope = services_.scope ? services_.scope() : ExportScope();
    for (ScopeRow* row : rows_) row->setTicked(scope.contains(row->member()));
}

void ExportScopeSheet::flip(ExportScope member) {
    // Both getter and setter are needed; with either one missing, a click changes nothing.
    if (!services_.scope || !services_.setScope) return;
    ExportScope scope = services_.scope();
    if (scope.contains(member)) {
        scope.remove(member);
    } else {
        scope.insert(member);
    }
    services_.setScope(scope);
    // Reading back after the set shows what the store kept, not what was asked for.
    refresh();
}

void ExportScopeSheet::retext() {
    setWindowTitle(localizer_.text("Что включить в файл", "What to include in the file"));
    title_->setText(localizer_.text("Что включить в файл", "What to include in the file"));
    subtitle_->setText(localizer_.text("Выбор станет дефолтным для следующих экспортов.",
                                       "This choice becomes the default for later exports."));
    // Index i of rows_ matches memberTitles[i] because the constructor added the rows in array
    // order.
    for (size_t i = 0; i < rows_.size(); ++i) {
        rows_[i]->setText(localizer_.text(memberTitles[i].russian, memberTitles[i].english));
    }
    cancel_->setText(localizer_.text("Отменить", "Cancel"));
    save_->setText(localizer_.text("Сохранить…", "Save…"));
    fitHeight();
}

void ExportScopeSheet::fitHeight() {
    layout()->activate();
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(sheetWidth) : layout()->totalSizeHint().height();
    setFixedSize(sheetWidth, height);
}

void ExportScopeSheet::accept() {
    // QDialog::accept is not called, so the dialog stays open and ends with no result of its own.
    if (services_.onSave) services_.onSave();
}

void ExportScopeSheet::reject() {
    if (services_.onCancel) services_.onCancel();
}

void ExportScopeSheet::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter arrives with KeypadModifier, hence the second check; Return pressed with Shift
    // or Control goes on to QDialog instead.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
    }
    // Other keys, Escape included, go to QDialog, whose Escape handling calls the overridden
    // reject.
    QDialog::keyPressEvent(event);
}

void ExportScopeSheet::closeEvent(QCloseEvent* event) {
    // Closing the window answers Cancel; the presenter hides the sheet.
    event->ignore();
    reject();
}

void ExportScopeSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole dialog is filled with warm paper; the footer paints its own fill over its strip.
    painter.fillRect(rect(), LP::C::paperWarm);
}

}  // namespace lorvane
