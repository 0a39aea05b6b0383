#pragma once

#include "Lorvane/UI/Transcript/RowListScrollArea.h"

class QPropertyAnimation;

namespace lorvane {

class AppModel;
class Localizer;
struct TranscriptRecord;

// The recognised words of a record, paragraph by paragraph, each with its
// start to the tenth of a second, under a note on what they are. When the
// model's scroll target changes to a paragraph, the pane brings that row to
// the middle of the view and clears the target; the target present when the
// pane is made is left alone.
class VerbatimPane : public RowListScrollArea {
    Q_OBJECT

public:
    VerbatimPane(const TranscriptRecord& record, AppModel& model, Localizer& localizer, QWidget* parent = nullptr);

    // The scroll position the pane is moving to, while it moves.
    bool isScrolling() const;

private:
    void scrollToTarget();

    AppModel& model_;
    QPropertyAnimation* scroll_;
};

// The note over the verbatim rows, with a rule as wide as its text under it.
class VerbatimNote : public QWidget {
    Q_OBJECT

public:
    explicit VerbatimNote(Localizer& localizer, QWidget* parent = nullptr);
    QString text() const { return text_; }
    // The rule's extent in the note's coordinates.
    QRect ruleRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setText(const QString& text);
    QString text_;
};

}  // namespace lorvane
