#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"
#include "LorvaneCore/Library/TranscriptRecord.h"

#include <QWidget>
#include <chrono>
#include <functional>

class QAbstractButton;
class QMenu;
class QVariantAnimation;

namespace lorvane {

class AppModel;
class CopyFaceButton;
class LPSegmented;
class LPText;
class Localizer;
class Settings;

// The detail area while a record is open: a header with the way back, the
// record's title, the switch between summary, readable and verbatim text, a
// Copy button and the export menu, over the pane of the model's text mode.
// A change of mode cross-fades the old pane into the new one.
class TranscriptScreen : public QWidget {
    Q_OBJECT

public:
    using OneShotTimer = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // `startTimer` runs the Copy button's reset after its delay (a Qt timer when not given).
    TranscriptScreen(AppModel& model, TranscriptRecord record, Localizer& localizer, Settings& settings,
                     OneShotTimer startTimer = {}, QWidget* parent = nullptr);

    // The pane of the current mode.
    QWidget* pane() const { return pane_; }
    QWidget* header() const { return header_; }
    QAbstractButton* backButton() const { return back_; }
    CopyFaceButton* copyButton() const { return copy_; }
    QAbstractButton* exportButton() const { return export_; }
    LPSegmented* modeSwitch() const { return modes_; }
    // Whether the panes are fading into each other now.
    bool isFading() const;

    // Builds the export menu for this moment and pops it up under the Export… button.
    QMenu* showExportMenu();
    // Where the menu's top-left goes: 5 px below the Export… button's bottom-left, in global coordinates.
    QPoint exportMenuPoint() const;

private:
    QWidget* makeHeader();
    LPSegmented* makeModeSwitch();
    QWidget* makePane(TextMode mode);
    void showMode();
    void copy();
    void retitle();

    AppModel& model_;
    TranscriptRecord record_;
    Localizer& localizer_;
    Settings& settings_;
    OneShotTimer startTimer_;
    QWidget* header_ = nullptr;
    QAbstractButton* back_ = nullptr;
    LPText* title_ = nullptr;
    LPSegmented* modes_ = nullptr;
    CopyFaceButton* copy_ = nullptr;
    QAbstractButton* export_ = nullptr;
    QWidget* area_ = nullptr;
    QWidget* pane_ = nullptr;
    QWidget* leaving_ = nullptr;
    TextMode shownMode_;
    QVariantAnimation* fade_;
    int64_t copyToken_ = 0;
};

}  // namespace lorvane
