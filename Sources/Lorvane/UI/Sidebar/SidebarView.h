#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"

#include <QWidget>
#include <vector>

namespace lorvane {

class AppModel;
class Localizer;
class SidebarCaption;
class SidebarRow;

// The fixed column at the left of the working window: the five places of the
// window under two captions, with the number of library records and a badge
// of the recordings still at work. A click on a place closes an open record
// and chooses the place. It keeps no state: it redraws from the model and the
// localizer whenever they change.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    SidebarView(AppModel& model, Localizer& localizer, QWidget* parent = nullptr);

    SidebarRow* row(SidebarItem item) const;
    const std::vector<SidebarCaption*>& captions() const { return captions_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    AppModel& model_;
    Localizer& localizer_;
    std::vector<SidebarCaption*> captions_;
    std::vector<SidebarRow*> rows_;
};

}  // namespace lorvane
