#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <QDialog>
#include <optional>
#include <string>

namespace lorvane {

// The About panel: the product name, the version line (only for an
// installation with a version) and the credits, in the given language.
class AboutPanel : public QDialog {
    Q_OBJECT

public:
    AboutPanel(InterfaceLanguage language, const std::optional<std::string>& version, QWidget* parent = nullptr);
};

}  // namespace lorvane
