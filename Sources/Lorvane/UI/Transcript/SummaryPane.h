#pragma once

#include "LorvaneCore/Library/TranscriptRecord.h"

#include <QScrollArea>

namespace lorvane {

class AppModel;
class Localizer;
class Settings;
class CentredColumn;
class SummaryPresentation;

// The summary of a record as one reading column: the date, length and
// speakers, the headline, lead and introduction, the tags, the blocks and the
// checklist; every time in it is a link to that moment of the verbatim text.
// A record without a summary shows a panel that offers to build one, or to
// open the settings where a language model is connected, or says that one is
// being built. Drawn afresh from the record whenever the language or the
// model's summary marks change.
class SummaryPane : public QScrollArea {
    Q_OBJECT

public:
    SummaryPane(AppModel& model, TranscriptRecord record, Localizer& localizer, Settings& settings,
                QWidget* parent = nullptr);

    void setRecord(TranscriptRecord record);
    // The column that holds the summary or the panel.
    CentredColumn* column() const;

private:
    void rebuild();
    QWidget* head(const SummaryPresentation& presentation);

    AppModel& model_;
    TranscriptRecord record_;
    Localizer& localizer_;
    Settings& settings_;
};

}  // namespace lorvane
