#pragma once

#include <QWidget>

namespace lorvane {

class Localizer;
class LPText;

// Stands in the recognition tab's place until that tab is built: a line that
// says the tab is on its way, in the interface language.
class SettingsRecognitionPlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit SettingsRecognitionPlaceholder(Localizer& localizer, QWidget* parent = nullptr);

private:
    void retext();

    Localizer& localizer_;
    LPText* text_;
};

}  // namespace lorvane
