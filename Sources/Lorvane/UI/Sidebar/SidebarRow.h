#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"
#include "Lorvane/UI/Widgets/LPClickableRow.h"
#include "Lorvane/UI/Widgets/LPSymbols.h"

#include <QWidget>
#include <cstdint>

namespace lorvane {

// What stands at the right end of a sidebar row.
struct SidebarTrailing {
    enum class Kind { none, count, badge };
    Kind kind = Kind::none;
    int64_t number = 0;

    static SidebarTrailing none() { return {}; }
    static SidebarTrailing count(int64_t n) { return {Kind::count, n}; }
    static SidebarTrailing badge(int64_t n) { return {Kind::badge, n}; }
    friend bool operator==(const SidebarTrailing&, const SidebarTrailing&) = default;
};

// One place of the sidebar: its symbol, its title and a count or badge, on a
// rounded fill while it is the chosen place. The whole padded row takes the
// click.
class SidebarRow : public LPClickableRow {
    Q_OBJECT

public:
    SidebarRow(SidebarItem item, LP::Symbol symbol, QWidget* parent = nullptr);

    SidebarItem item() const { return item_; }
    const QString& title() const { return title_; }
    bool isSelected() const { return selected_; }
    const SidebarTrailing& trailing() const { return trailing_; }

    void setTitle(const QString& title);
    void setSelected(bool selected);
    void setTrailing(SidebarTrailing trailing);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SidebarItem item_;
    LP::Symbol symbol_;
    QString title_;
    bool selected_ = false;
    SidebarTrailing trailing_;
};

}  // namespace lorvane
