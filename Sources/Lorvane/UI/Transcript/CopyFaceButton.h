#pragma once

#include "Lorvane/UI/Widgets/LPButtons.h"

class QVariantAnimation;

namespace lorvane {

class Localizer;

// The Copy button of the transcript screen: "Копировать" / "Copy" at rest,
// a check mark and "Скопировано" / "Copied" while its owner marks the copy
// done. It is never narrower than the copied word, so it keeps its width
// when the face changes; the faces fade into each other.
class CopyFaceButton : public LPCopyButton {
    Q_OBJECT

public:
    explicit CopyFaceButton(Localizer& localizer, QWidget* parent = nullptr);

    void setJustCopied(bool copied);
    bool justCopied() const { return isDone(); }
    // The width of the label: the wider of the shown face and the hidden
    // copied word.
    int labelWidth() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString idleText() const;
    QString copiedText() const;
    int copiedFaceWidth() const;

    Localizer& localizer_;
    qreal copiedShown_ = 0;  // 0 idle … 1 copied, while the faces fade
    QVariantAnimation* fade_;
};

}  // namespace lorvane
