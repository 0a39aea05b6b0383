#pragma once

#include <QScrollArea>

namespace lorvane {

class TimedRowList;

// A vertical scroll area over a row list that tells the list, on every move
// and resize, which part of it is in view.
class RowListScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit RowListScrollArea(TimedRowList* list, QWidget* parent = nullptr);
    TimedRowList* list() const { return list_; }
    // Lays the list out for the area as it is now.
    void showVisibleRows();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TimedRowList* list_;
};

}  // namespace lorvane
