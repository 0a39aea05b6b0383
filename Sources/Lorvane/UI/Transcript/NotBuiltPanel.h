#pragma once

#include <QWidget>

namespace lorvane {

class AppModel;
class Localizer;
class Settings;
struct TranscriptRecord;

// What the summary pane says of a record without a summary: that one is
// being built; that the text is ready and a button builds it; or that no
// language model is connected and a button opens the settings.
QWidget* notBuiltPanel(AppModel& model, const TranscriptRecord& record, const Localizer& localizer, Settings& settings);

}  // namespace lorvane
