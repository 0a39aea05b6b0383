/*
 * Builds the library's toolbar as one horizontal row that holds two sets of widgets, and
 * setSelectionMode shows only one set at a time. The normal set is the title, the search field and
 * the pick-files button; the selecting set is the count, Clear selection and Export. Every widget
 * starts with empty text, and the owner fills the texts through the header's accessors.
 * selectionCountText builds the count's wording, and paintEvent draws the warm fill with a
 * one-pixel edge along the bottom.
 */
#include "Lorvane/UI/Library/LibraryToolbar.h"

#include "Lorvane/UI/Library/SearchField.h"
#include "Lorvane/UI/Widgets/LP.h"
#include "Lorvane/UI/Widgets/LPButtons.h"
#include "Lorvane/UI/Widgets/LPText.h"

#include <QHBoxLayout>
#include <QPainter>

namespace lorvane {

namespace {

// A single-line, non-wrapping semibold label. The Ignored horizontal policy lets the layout
// squeeze it below its text width, so a long title cannot push the buttons out of the bar.
LPText* heading() {
    auto* text = new LPText(QString(), LP::font(14.5, LP::Weight::semibold), LP::C::ink);
    text->setWrapping(false);
    text->setMaximumLines(1);
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return text;
}

}  // namespace

// English only tells 1 apart from every other count, so 0 gives "0 recordings selected". Russian
// lets pluralizeRU choose one of three forms by count, once for the verb and once for the noun, so
// the two words agree with each other.
std::string selectionCountText(int64_t count, InterfaceLanguage language) {
    const std::string number = std::to_string(count);
    if (language == InterfaceLanguage::english) {
        return number + (count == 1 ? " recording selected" : " recordings selected");
    }
    const std::string verb = pluralizeRU(count, "Отмечена ", "Отмечено ", "Отмечено ");
    return verb + number + " " + pluralizeRU(count, "запись", "записи", "записей");
}

LibraryToolbar::LibraryToolbar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(52);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 0, 18, 0);
    layout->setSpacing(10);
    title_ = heading();
    title_->setObjectName("listTitle");
    count_ = heading();
    count_->setObjectName("selectionCount");
    search_ = new SearchField;
    pickFiles_ = new LPPrimaryButton(QString(), true);
    pickFiles_->setObjectName("pickFiles");
    clearSelection_ = new LPSecondaryButton(QString(), true);
    clearSelection_->setObjectName("clearSelection");
    exportSelected_ = new LPPrimaryButton(QString(), true);
    exportSelected_->setObjectName("exportSelected");
    // Title and count share the same slot with stretch 1. Only one of them is ever visible, and
    // the layout skips hidden widgets, so they never split the width.
    layout->addWidget(title_, 1, Qt::AlignVCenter);
    layout->addWidget(count_, 1, Qt::AlignVCenter);
    // Widens the gap before the search field by the difference between 12 and the layout's spacing
    // of 10.
    layout->addSpacing(12 - 10);
    layout->addWidget(search_);
    layout->addWidget(pickFiles_);
    layout->addWidget(clearSelection_);
    layout->addWidget(exportSelected_);
    // Starts in the normal mode, so the selecting set is hidden before the bar is first shown.
    setSelectionMode(false);
}

void LibraryToolbar::setSelectionMode(bool selecting) {
    selecting_ = selecting;
    // The two sets always get opposite visibility. Calling this again with the same value only
    // re-applies it.
    for (QWidget* widget : std::initializer_list<QWidget*>{title_, search_, pickFiles_}) widget->setVisible(!selecting);
    for (QWidget* widget : std::initializer_list<QWidget*>{count_, clearSelection_, exportSelected_}) {
        widget->setVisible(selecting);
    }
}

void LibraryToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), LP::C::paperWarm);
    painter.fillRect(QRect(0, height() - 1, width(), 1), LP::C::edgeToolbar);
}

}  // namespace lorvane
