#pragma once

#include <QWidget>

namespace lorvane {

class AppModel;

// The detail area while the sidebar is on the settings. For now an empty page
// in the window's colours.
class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    explicit SettingsScreen(AppModel& model);

    AppModel& model() const { return model_; }

private:
    AppModel& model_;
};

}  // namespace lorvane
