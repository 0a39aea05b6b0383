/*
 * Builds the library row for a finished transcript record, along with the free helpers that decide
 * its icon and second line. setState stores the record, its date text and its open and picked
 * flags, then refreshes every label. retext refreshes only the labels whose wording depends on the
 * interface language, and it also runs when the localizer's language changes. Clicks and the
 * context menu reach the owner only through the ReadyRowActions callbacks, and an empty callback
 * is skipped. The background colour comes from the picked, open and hover flags.
 */
#include "Lorvane/UI/Library/ReadyRow.h"

#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/App/Model/RecordDisplayTexts.h"
#include "Lorvane/UI/Library/SymbolIcon.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPOriginBadge.h"
#include "Lorvane/UI/Widgets/LPText.h"
#include "LorvaneCore/Shared/Timecode.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>

namespace lorvane {

namespace {

// Entries are lowercase and carry no leading dot, because isVideoFileName lowers the extension and
// strips its dot before searching this list.
constexpr std::array<std::string_view, 14> videoExtensions = {"mp4", "mov", "m4v",  "avi", "mkv", "webm", "wmv",
                                                              "flv", "mpg", "mpeg", "ts",  "mts", "m2ts", "3gp"};

LPText* oneLine(const QFont& font, const QColor& colour) {
    auto* text = new LPText(QString(), font, colour);
    text->setWrapping(false);
    text->setMaximumLines(1);
    return text;
}

}  // namespace

// Only the last extension counts. "clip.MP4" gives ".MP4", which becomes "mp4" and is found.
// "a.mp4.txt" gives "txt" and is rejected. A name with no dot has an empty extension and returns
// false.
bool isVideoFileName(const std::string& fileName) {
    std::string extension = std::filesystem::path(fileName).extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(videoExtensions.begin(), videoExtensions.end(), extension) != videoExtensions.end();
}

// A picked row always shows the accent check at size 15, whatever its origin or open state.
// Otherwise the colour is accent when the row is open and muted when it is not. Telegram records
// get the paper plane at 13 and link records the link at 14.
ReadyRowIcon readyRowIcon(const TranscriptRecord& record, bool isOpen, bool isPicked) {
    if (isPicked) return {LP::Symbol::checkmarkCircleFill, 15, LP::C::accent};
    const QColor colour = isOpen ? LP::C::accent : LP::C::glyphMuted;
    switch (record.origin) {
        case RecordOrigin::telegram: return {LP::Symbol::paperplaneFill, 13, colour};
        case RecordOrigin::link: return {LP::Symbol::link, 14, colour};
        // Local records fall out of the switch, and their symbol then depends on the source file
        // name: film for a video, document text for anything else.
        case RecordOrigin::local: break;
    }
    return {isVideoFileName(record.transcript.sourceFileName()) ? LP::Symbol::film : LP::Symbol::docText, 14, colour};
}

// The "no summary yet" note appears only when both the structured summary and the plain summary
// are missing. If either exists, the line shows the snippet, or the source file name when
// displaySnippet gives nothing.
std::string readyRowSecondLine(const TranscriptRecord& record, InterfaceLanguage language) {
    if (!record.transcript.structuredSummary() && !record.transcript.summary()) {
        return language == InterfaceLanguage::english
                   ? "Text is ready; no summary yet — you can build one inside the recording."
                   : "Текст готов, конспект не собран — можно собрать в записи.";
    }
    if (auto snippet = displaySnippet(record)) return *snippet;
    return record.transcript.sourceFileName();
}

ReadyRow::ReadyRow(const TranscriptRecord& record, Localizer& localizer, ReadyRowActions actions, QWidget* parent)
    : QWidget(parent), record_(record), localizer_(localizer), actions_(std::move(actions)) {
    // Asks Qt for repaints as the pointer enters and leaves the row, which keeps the hover
    // background current.
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 15, 20, 15);
    layout->setSpacing(14);
    // The icon column is 30 px wide; the symbol is centred within it.
    icon_ = new SymbolIcon(30);
    layout->addWidget(icon_, 0, Qt::AlignTop);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    title_ = oneLine(LP::font(14.5, LP::Weight::semibold), LP::C::ink);
    title_->setObjectName("title");
    secondLine_ = oneLine(LP::font(13), LP::C::inkThird);
    secondLine_->setObjectName("secondLine");
    stack->addWidget(title_);
    stack->addWidget(secondLine_);
    auto* meta = new QHBoxLayout;
    meta->setSpacing(10);
    date_ = oneLine(LP::font(12.5), LP::C::inkFourth);
    date_->setObjectName("date");
    duration_ = oneLine(LP::font(12.5), LP::C::inkFourth);
    duration_->setObjectName("duration");
    badge_ = new LPOriginBadge(QString());
    meta->addWidget(date_);
    // An unnamed separator label, which sits at meta index 1. The second one sits at index 3 and
    // is filled in below.
    meta->addWidget(oneLine(LP::font(12.5), LP::C::inkFourth));
    meta->addWidget(duration_);
    meta->addWidget(oneLine(LP::font(12.5), LP::C::inkFourth));
    meta->addWidget(badge_);
    meta->addStretch();
    // Indices 1 and 3 are the two separators. Adding or reordering widgets in meta shifts these
    // indices, and the static_cast assumes both items are LPText.
    for (int i : {1, 3}) static_cast<LPText*>(meta->itemAt(i)->widget())->setText(QStringLiteral("·"));
    stack->addLayout(meta);
    layout->addLayout(stack, 1);
    layout->addSpacing(8);

    // The row takes the clicks and hover of its children.
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A language change rewrites only the second line and the origin badge; the title, date and
    // duration are not language-dependent.
    connect(&localizer_, &Localizer::languageChanged, this, &ReadyRow::retext);
    // First fill uses an empty date and a row that is neither open nor picked; the owner passes
    // the model's date through a later setState.
    setState(record, {}, false, false);
}

void ReadyRow::setState(const TranscriptRecord& record, const std::string& dateText, bool isOpen, bool isPicked) {
    record_ = record;
    dateText_ = dateText;
    isOpen_ = isOpen;
    isPicked_ = isPicked;
    const ReadyRowIcon icon = readyRowIcon(record_, isOpen_, isPicked_);
    icon_->setSymbol(icon.symbol, icon.size, icon.colour, 1);
    title_->setText(QString::fromStdString(displayTitle(record_)));
    date_->setText(QString::fromStdString(dateText_));
    duration_->setText(QString::fromStdString(formatTimecode(record_.transcript.durationSeconds())));
    // Called here as well, so the second line and the badge follow the new record and not only the
    // language.
    retext();
    update();
}

void ReadyRow::retext() {
    const InterfaceLanguage language = localizer_.language();
    secondLine_->setText(QString::fromStdString(readyRowSecondLine(record_, language)));
    badge_->setTitle(QString::fromStdString(originTitle(record_.origin, language)));
}

// Picked and open rows share one colour. Hover changes the background only on rows that are
// neither picked nor open.
QColor ReadyRow::background() const {
    if (isPicked_ || isOpen_) return LP::C::rowPicked;
    return hovered_ ? LP::C::paperWarm : LP::C::paper;
}

// Each entry runs a wrapper holding a copy of its callback. An empty callback does nothing, and a
// later setActions does not reach a menu already built. The Select/Deselect label reflects
// isPicked_ at the moment the menu is made.
QMenu* ReadyRow::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const auto call = [](const std::function<void()>& action) {
        return [action] {
            if (action) action();
        };
    };
    menu->addAction(localizer_.text("Открыть", "Open"), call(actions_.onOpen));
    menu->addAction(isPicked_ ? localizer_.text("Снять отметку", "Deselect") : localizer_.text("Отметить", "Select"),
                    call(actions_.onToggle));
    menu->addAction(localizer_.text("Экспорт…", "Export…"), call(actions_.onExport));
    menu->addSeparator();
    menu->addAction(localizer_.text("Удалить из библиотеки", "Delete from library"), call(actions_.onDelete));
    return menu;
}

void ReadyRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background());
}

void ReadyRow::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void ReadyRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void ReadyRow::mouseReleaseEvent(QMouseEvent* event) {
    // Acts only on a left-button release that is still inside the row, so pressing and then
    // dragging out cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // Ctrl is tested before Shift, so Ctrl+Shift+click toggles rather than extends.
    const auto& action = (event->modifiers() & Qt::ControlModifier) ? actions_.onToggle
                         : (event->modifiers() & Qt::ShiftModifier) ? actions_.onExtend
                                                                    : actions_.onOpen;
    if (action) action();
}

void ReadyRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    // The menu pops up without blocking and deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace lorvane
