#pragma once

#include "LorvaneCore/Export/ExportScope.h"

#include <QAbstractButton>
#include <QDialog>
#include <functional>
#include <vector>

namespace lorvane {

class Localizer;
class LPText;
class ScopeRow;

// What the scope sheet works with: the scope its presenter holds, read and
// written through, and the two answers. The sheet stores no scope itself.
struct ExportScopeSheetServices {
    std::function<ExportScope()> scope;
    std::function<void(ExportScope)> setScope;
    std::function<void()> onCancel;
    std::function<void()> onSave;
};

// The small window-modal dialog that asks what an export contains: five
// ticks, each flipping one member of the scope, and Cancel and Save. Escape
// or the window's close button answers Cancel and Return answers Save; the
// dialog stays open until its presenter hides it.
class ExportScopeSheet : public QDialog {
    Q_OBJECT

public:
    ExportScopeSheet(Localizer& localizer, ExportScopeSheetServices services, QWidget* parent = nullptr);

    // Shows the presenter's scope again (after it changed it itself).
    void refresh();

    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void retext();
    void flip(ExportScope member);
    void fitHeight();

    Localizer& localizer_;
    ExportScopeSheetServices services_;
    LPText* title_;
    LPText* subtitle_;
    std::vector<ScopeRow*> rows_;
    QAbstractButton* cancel_;
    QAbstractButton* save_;
};

// One tick of the sheet: the box and the member's title, the whole row a
// button.
class ScopeRow : public QAbstractButton {
    Q_OBJECT

public:
    ScopeRow(ExportScope member, QWidget* parent = nullptr);
    ExportScope member() const { return member_; }
    void setTicked(bool ticked);
    bool isTicked() const { return ticked_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ExportScope member_;
    bool ticked_ = false;
};

}  // namespace lorvane
