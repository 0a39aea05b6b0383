#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"

#include <QAbstractScrollArea>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QVariantAnimation;

namespace lorvane {

// One row of the list as the model gave it: a copy of the queue row, or the
// record it points to (valid until the model's records are next assigned,
// when the list is given new entries).
struct LibraryListEntry {
    std::string id;
    LibraryRow::Kind kind = LibraryRow::Kind::working;
    QueueRow queueRow;
    const TranscriptRecord* record = nullptr;
};

// How the list makes, re-states and measures its rows.
struct LibraryListRows {
    std::function<QWidget*(const LibraryListEntry&)> make;
    // Brings a row made earlier up to date with its entry; it repaints only
    // what changed.
    std::function<void(QWidget*, const LibraryListEntry&)> update;
    std::function<int(const LibraryListEntry&, int width)> height;
};

// The library's scrolling list: one row widget per entry, each followed by a
// 1-px divider, made only for the entries in view and a margin around them,
// and kept by the entry's id so an update changes that row alone. An animated
// update moves the rows: new ones come down from their top edge and fade in,
// rows that went move up out of their place and fade out, and the rows that
// stay glide to their new places.
class LibraryList : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit LibraryList(LibraryListRows rows, QWidget* parent = nullptr);
    ~LibraryList() override;

    // Takes the new entries; rows whose id stays keep their widget and are
    // brought up to date. With `animate`, the change is shown in motion (a
    // motion still running jumps to its end first).
    void setEntries(std::vector<LibraryListEntry> entries, bool animate);
    const std::vector<LibraryListEntry>& entries() const { return entries_; }
    // Measures every row again (after a change of language or content size).
    void remeasure();

    // The row widget of an entry, while it is built.
    QWidget* rowWidget(const std::string& id) const;
    int builtRowCount() const { return static_cast<int>(built_.size()); }
    bool isAnimating() const { return transition_.has_value(); }
    // The widgets of rows that went and are still on their way out.
    std::vector<QWidget*> leavingRows() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void measure();
    void placeRows();
    // The top of the row at `index` as shown now, in content coordinates.
    int shownTop(size_t index) const;
    void finishTransition();

    LibraryListRows rows_;
    std::vector<LibraryListEntry> entries_;
    std::vector<int> heights_;
    std::vector<int> tops_;
    int contentHeight_ = 0;
    std::map<std::string, QWidget*> built_;

    // A row that went, kept in view while it leaves.
    struct Leaving {
        QWidget* row;
        int top;
        int height;
    };
    // An animated change under way.
    struct Transition {
        QVariantAnimation* animation = nullptr;
        double progress = 0;
        std::map<std::string, int> fromTops;  // rows that stay: their tops before the change
        std::set<std::string> entering;
        std::vector<Leaving> leaving;
    };
    std::optional<Transition> transition_;
};

}  // namespace lorvane
