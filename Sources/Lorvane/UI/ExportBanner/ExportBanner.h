#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"

#include <QImage>
#include <QMargins>
#include <QWidget>
#include <functional>

namespace lorvane {

class Localizer;
class LPQuietButton;
class LPSpinner;
class LPText;

// The capsule at the foot of the window that tells how an export goes: a
// spinner and the flow's message while it works; once the file is written, a
// check, "Файл сохранён", the file's name (middle-elided, at most 220 px) and
// a quiet "Показать" that runs `onReveal`. The capsule is paperWarm with a
// 1-px edgeControl border and a soft shadow that the widget draws itself, so
// the widget is larger than the capsule by shadowMargins().
class ExportBanner : public QWidget {
    Q_OBJECT

public:
    ExportBanner(Localizer& localizer, std::function<void()> onReveal, QWidget* parent = nullptr);

    void setStatus(const ExportStatus& status);
    const ExportStatus& status() const { return status_; }

    // The room around the capsule that its shadow takes.
    static QMargins shadowMargins();
    QRect capsuleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retext();
    const QImage& shadow();

    Localizer& localizer_;
    std::function<void()> onReveal_;
    ExportStatus status_;
    QWidget* working_;
    LPSpinner* spinner_;
    LPText* message_;
    QWidget* saved_;
    LPText* savedText_;
    LPText* fileName_;
    LPQuietButton* reveal_;
    QImage shadow_;
};

}  // namespace lorvane
