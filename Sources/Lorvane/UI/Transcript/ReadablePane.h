#pragma once

#include "Lorvane/UI/Transcript/RowListScrollArea.h"

namespace lorvane {

struct TranscriptRecord;

// The readable text of a record: the language model's readable version as
// one column of serif paragraphs, or, while there is none, the transcript's
// own paragraphs, each with its start time and its speaker's name.
class ReadablePane : public RowListScrollArea {
    Q_OBJECT

public:
    explicit ReadablePane(const TranscriptRecord& record, QWidget* parent = nullptr);
};

}  // namespace lorvane
