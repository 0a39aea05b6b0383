#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <QObject>
#include <memory>
#include <vector>

class QTranslator;

namespace lorvane {

class Localizer;

// Carries the interface language over to the texts of Qt's own dialogs and
// buttons (file and folder dialogs, the overwrite question, standard buttons),
// from Qt's installed translations. It follows the localizer from the moment
// it is made. Lives on the GUI thread.
class QtInterfaceLanguage : public QObject {
public:
    explicit QtInterfaceLanguage(Localizer& localizer, QObject* parent = nullptr);
    ~QtInterfaceLanguage() override;

private:
    void apply(InterfaceLanguage language);

    Localizer& localizer_;
    std::vector<std::unique_ptr<QTranslator>> installed_;
};

}  // namespace lorvane
