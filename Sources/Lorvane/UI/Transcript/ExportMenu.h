#pragma once

#include "Lorvane/App/Model/AppModelTypes.h"
#include "LorvaneCore/Export/ExportFormat.h"
#include "LorvaneCore/Language/InterfaceLanguage.h"

class QMenu;
class QWidget;

namespace lorvane {

class AppModel;

// What the export menu offers at the moment it is made.
struct ExportMenuState {
    TextMode mode = TextMode::summary;
    ExportFormat lastFormat = ExportFormat::markdown;
    bool offersTelegram = false;
    InterfaceLanguage language = InterfaceLanguage::russian;
};

// A new export menu: a heading naming the mode, the three export formats
// with the remembered one checked, copy as Markdown, the send-to-Telegram
// submenu when offered, and what to include. Every item calls the model
// while it lives and does nothing after it is gone.
QMenu* makeExportMenu(AppModel& model, const ExportMenuState& state, QWidget* parent);

}  // namespace lorvane
