#pragma once

#include "Lorvane/UI/Widgets/LPSymbols.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "LorvaneCore/Library/TranscriptRecord.h"

#include <QColor>
#include <QWidget>
#include <functional>
#include <string>

class QMenu;

namespace lorvane {

class Localizer;
class LPOriginBadge;
class LPText;
class SymbolIcon;

// The symbol a finished record shows in its row, at its size and colour.
struct ReadyRowIcon {
    LP::Symbol symbol;
    qreal size;
    QColor colour;
};
ReadyRowIcon readyRowIcon(const TranscriptRecord& record, bool isOpen, bool isPicked);

// Whether the file name's extension, in any case, is one of a video file.
bool isVideoFileName(const std::string& fileName);

// The row's second line: a note that no summary is built yet, else the
// summary's snippet, else the source file name.
std::string readyRowSecondLine(const TranscriptRecord& record, InterfaceLanguage language);

// What a finished record's row hands on.
struct ReadyRowActions {
    std::function<void()> onOpen;
    std::function<void()> onToggle;
    std::function<void()> onExtend;
    std::function<void()> onExport;
    std::function<void()> onDelete;
};

// A library row for a finished record: its icon (or the check while picked),
// title, second line and a meta line of date, duration and origin. A plain
// click opens the record, Ctrl+click toggles it in the selection and
// Shift+click extends the selection to it; the context menu offers the same
// and export and delete.
class ReadyRow : public QWidget {
    Q_OBJECT

public:
    ReadyRow(const TranscriptRecord& record, Localizer& localizer, ReadyRowActions actions, QWidget* parent = nullptr);

    // The state the row shows; dateText is the model's text for the record.
    void setState(const TranscriptRecord& record, const std::string& dateText, bool isOpen, bool isPicked);
    void setActions(ReadyRowActions actions) { actions_ = std::move(actions); }
    const TranscriptRecord& record() const { return record_; }
    const std::string& dateText() const { return dateText_; }
    bool isOpen() const { return isOpen_; }
    bool isPicked() const { return isPicked_; }
    bool isHovered() const { return hovered_; }
    QColor background() const;

    // The context menu, owned by the caller.
    QMenu* makeContextMenu(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void retext();

    TranscriptRecord record_;
    Localizer& localizer_;
    ReadyRowActions actions_;
    std::string dateText_;
    bool isOpen_ = false;
    bool isPicked_ = false;
    bool hovered_ = false;
    SymbolIcon* icon_;
    LPText* title_;
    LPText* secondLine_;
    LPText* date_;
    LPText* duration_;
    LPOriginBadge* badge_;
};

}  // namespace lorvane
