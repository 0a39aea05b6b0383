#pragma once

#include "Platform/UUID.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

class QVBoxLayout;

namespace lorvane {

class Localizer;
class LPText;
class MenuPanelModel;

// The menu-bar panel's own colours, the same under every desktop theme.
namespace MP {
constexpr QColor paper = QColor(0xF7, 0xF5, 0xF2);
constexpr QColor edge = QColor(0xE6, 0xE2, 0xDB);
constexpr QColor hover = QColor(0xE4, 0xE1, 0xDB);
constexpr QColor track = QColor(0xE4, 0xDF, 0xD6);
constexpr QColor hintGlyph = QColor(0xB0, 0xA9, 0x9D);
}  // namespace MP

// One action row of the panel: its title on one line (plain text, elided at
// the end when too long), a hover fill, and the whole padded rectangle taking
// the click.
class MenuRow : public QWidget {
    Q_OBJECT

public:
    MenuRow(const QString& title, bool muted, std::function<void()> action, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    bool isMuted() const { return muted_; }
    bool isHovering() const { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString title_;
    bool muted_;
    std::function<void()> action_;
    bool hovering_ = false;
    bool pressed_ = false;
};

// What the menu-bar panel shows: a header with the product name and the
// headline, the queue's rows (or a hint when there are none), the engine's
// note with its bar, and the action rows. Exactly 340 pixels wide; its height
// follows the content. It reads the model and the interface language and
// calls the model's actions. Lives on the GUI thread.
class MenuPanelView : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 340;

    MenuPanelView(MenuPanelModel& model, Localizer& localizer, QWidget* parent = nullptr);
    ~MenuPanelView() override;

    // The action rows from top to bottom.
    std::vector<MenuRow*> actionRows() const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    // The content's natural height may have changed.
    void contentSizeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class QueueRow;

    QString text(const char* russian, const char* english) const;
    void rebuildFixedTexts();
    void refreshHeadline();
    void refreshBody();
    void refreshHiddenLine();
    void refreshNote();
    void rebuildActions();
    void contentChanged();

    MenuPanelModel& model_;
    Localizer& localizer_;
    LPText* productName_;
    LPText* headline_;
    QWidget* emptyBody_;
    LPText* hint_;
    QWidget* queueBody_;
    QVBoxLayout* queueRows_;
    LPText* hiddenLine_;
    QWidget* noteEdge_;
    QWidget* noteSection_;
    LPText* noteText_;
    class LPProgressBar* noteBar_;
    QWidget* actions_;
    QVBoxLayout* actionRows_;
    std::map<platform::UUID, QueueRow*> rowsByID_;
    std::vector<QueueRow*> rowWidgets_;
};

}  // namespace lorvane
