#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"
#include "Lorvane/UI/Widgets/LPClickableRow.h"

#include <QWidget>
#include <vector>

namespace lorvane {

// One row of the settings' tab strip: the tab's title on a rounded fill while
// it is the chosen tab. The whole padded row takes the click.
class SettingsTabRow : public LPClickableRow {
    Q_OBJECT

public:
    explicit SettingsTabRow(SettingsTab tab, QWidget* parent = nullptr);

    SettingsTab tab() const { return tab_; }
    const QString& title() const { return title_; }
    bool isSelected() const { return selected_; }
    void setTitle(const QString& title);
    void setSelected(bool selected);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsTab tab_;
    QString title_;
    bool selected_ = false;
};

// The settings' column of tabs, 170 wide with a hairline along its right
// edge: a row per tab, in the tabs' order. The owner sets the titles and the
// chosen row; a click on a row is reported as `chosen`.
class SettingsTabStrip : public QWidget {
    Q_OBJECT

public:
    explicit SettingsTabStrip(QWidget* parent = nullptr);

    SettingsTabRow* row(SettingsTab tab) const;
    void select(SettingsTab tab);

signals:
    void chosen(SettingsTab tab);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<SettingsTabRow*> rows_;
};

}  // namespace lorvane
