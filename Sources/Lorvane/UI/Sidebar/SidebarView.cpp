/*
 * Builds the sidebar once in the constructor: a top strip, two captions each followed by their
 * places, a stretch, a foot line and the settings row at the bottom. Each row is wired to the
 * model, so a click closes the open record and selects that place. sync fills all captions and
 * rows from the model and the localizer. It runs again whenever the chosen item, the records, the
 * queue rows or the language change. Rows are kept in rows_ so they can be looked up by item.
 */
#include "Lorvane/UI/Sidebar/SidebarView.h"

#include "Lorvane/App/Model/AppModel.h"
#include "Lorvane/App/Model/Localizer.h"
#include "Lorvane/UI/Sidebar/SidebarCaption.h"
#include "Lorvane/UI/Sidebar/SidebarRow.h"
#include "Lorvane/UI/Widgets/LP.h"

#include <QPainter>
#include <QVBoxLayout>

namespace lorvane {

namespace {

constexpr int WIDTH = 216;
constexpr int TOP_STRIP = 52;

struct Caption {
    int top;
    const char* russian;
    const char* english;
};
// sync pairs captions_ with this array by index, so captions must be added in this array's order.
constexpr Caption CAPTIONS[] = {{2, "Библиотека", "Library"}, {18, "Источники", "Sources"}};

struct Place {
    SidebarItem item;
    LP::Symbol symbol;
    const char* russian;
    const char* english;
};
// The list's rows in their order; the settings row stands apart at the foot.
constexpr Place LIBRARY_PLACES[] = {{SidebarItem::all, LP::Symbol::docText, "Все записи", "All recordings"},
                                    {SidebarItem::inProgress, LP::Symbol::clock, "В работе", "In progress"}};
constexpr Place SOURCE_PLACES[] = {{SidebarItem::files, LP::Symbol::folder, "Файлы", "Files"},
                                   {SidebarItem::telegram, LP::Symbol::paperplaneFill, "Telegram", "Telegram"}};
constexpr Place SETTINGS_PLACE = {SidebarItem::settings, LP::Symbol::gearshape, "Настройки", "Settings"};

// Any item not found in the two lists maps to the settings place.
const Place& placeOf(SidebarItem item) {
    for (const Place& place : LIBRARY_PLACES)
        if (place.item == item) return place;
    for (const Place& place : SOURCE_PLACES)
        if (place.item == item) return place;
    return SETTINGS_PLACE;
}

// The 1-px line over the foot.
class FootLine : public QWidget {
public:
    FootLine() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), LP::C::edgeStrong); }
};

}  // namespace

SidebarView::SidebarView(AppModel& model, Localizer& localizer, QWidget* parent)
    : QWidget(parent), model_(model), localizer_(localizer) {
    setObjectName(QStringLiteral("SidebarView"));
    setFixedWidth(WIDTH);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(TOP_STRIP);

    auto* list = new QVBoxLayout;
    list->setContentsMargins(10, 8, 10, 8);
    list->setSpacing(2);
    auto addRow = [this](QVBoxLayout* layout, const Place& place) {
        auto* row = new SidebarRow(place.item, place.symbol);
        // Every click first closes the record and then chooses the item, even when that place is
        // already chosen.
        connect(row, &SidebarRow::clicked, this, [this, item = place.item] {
            model_.closeRecord();
            model_.setSidebarItem(item);
        });
        rows_.push_back(row);
        layout->addWidget(row);
    };
    auto addCaption = [this](QVBoxLayout* layout, const Caption& caption) {
        auto* widget = new SidebarCaption(caption.top);
        captions_.push_back(widget);
        layout->addWidget(widget);
    };
    addCaption(list, CAPTIONS[0]);
    for (const Place& place : LIBRARY_PLACES) addRow(list, place);
    addCaption(list, CAPTIONS[1]);
    for (const Place& place : SOURCE_PLACES) addRow(list, place);
    column->addLayout(list);
    // The stretch takes all spare height, which keeps the foot line and the settings row at the
    // bottom.
    column->addStretch(1);

    column->addWidget(new FootLine);
    auto* foot = new QVBoxLayout;
    foot->setContentsMargins(10, 10, 10, 10);
    addRow(foot, SETTINGS_PLACE);
    column->addLayout(foot);

    connect(&model_, &AppModel::sidebarItemChanged, this, &SidebarView::sync);
    connect(&model_, &AppModel::recordsChanged, this, &SidebarView::sync);
    connect(&model_, &AppModel::queueRowsChanged, this, &SidebarView::sync);
    connect(&localizer_, &Localizer::languageChanged, this, &SidebarView::sync);
    sync();
}

// A linear search over the five rows; it returns nullptr when no row carries the item.
SidebarRow* SidebarView::row(SidebarItem item) const {
    for (SidebarRow* row : rows_)
        if (row->item() == item) return row;
    return nullptr;
}

void SidebarView::sync() {
    for (size_t i = 0; i < captions_.size(); ++i)
        captions_[i]->setTitle(localizer_.text(CAPTIONS[i].russian, CAPTIONS[i].english));
    const int64_t working = model_.workingCount();
    for (SidebarRow* row : rows_) {
        const Place& place = placeOf(row->item());
        row->setTitle(localizer_.text(place.russian, place.english));
        row->setSelected(model_.sidebarItem() == row->item());
        // Only the all and in-progress rows get a trailing item. The all row shows the record
        // count. The in-progress row shows a badge only while at least one recording is working,
        // and none otherwise. The other rows keep their default of none.
        if (row->item() == SidebarItem::all)
            row->setTrailing(SidebarTrailing::count(static_cast<int64_t>(model_.records().size())));
        else if (row->item() == SidebarItem::inProgress)
            row->setTrailing(working >= 1 ? SidebarTrailing::badge(working) : SidebarTrailing::none());
    }
}

void SidebarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), LP::C::sidebar);
    // A 1-px right edge in the strong edge colour separates the sidebar from the content.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), LP::C::edgeStrong);
}

}  // namespace lorvane
