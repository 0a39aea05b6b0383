#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <vector>

class QLabel;

namespace lorvane {

class LPText;
class Localizer;
class MediaDurations;
class PanelDropTarget;

// The line under the drop pad's invitation: nothing for no files; one file's
// name; else the count ("3 записи", "3 recordings"); then " · " and the rough
// duration once every file has been measured.
QString dropPadDetail(const std::vector<std::filesystem::path>& files, const MediaDurations& durations,
                      const Localizer& localizer);

// The drop pad's content: a column with the down-arrow symbol, the invitation
// to let go and the detail line, on the soft accent fill inside a dashed
// accent outline; 300 pixels wide, light whatever the desktop's theme.
class DropPadView : public QWidget {
    Q_OBJECT

public:
    static constexpr int padWidth = 300;

    DropPadView(const QString& detail, const Localizer& localizer, QWidget* parent = nullptr);

    void setDetail(const QString& detail);
    QString detail() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LPText* detail_;
};

// The drop pad's window: a frameless tool window over the others that shows
// without taking the keyboard, sized once when it opens, under an anchor as
// the panel is placed. Drags over it go to its drop target, whose answers it
// gives; a click on it calls onClick.
class DropPadWindow : public QWidget {
    Q_OBJECT

public:
    DropPadWindow(const QString& detail, const Localizer& localizer, PanelDropTarget& target,
                  QWidget* parent = nullptr);

    DropPadView& view() const { return *view_; }
    void showUnder(const QRect& anchor);

    std::function<void()> onClick;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DropPadView* view_;
    PanelDropTarget& target_;
};

}  // namespace lorvane
