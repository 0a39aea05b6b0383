#pragma once

#include "LorvaneCore/Speech/SpeechEngine.h"

#include <QWidget>

namespace lorvane {

class Localizer;
class LPText;

// The one speech model, presented on the model page as a chosen option: an
// accent-edged card with a selected radio mark, the model's name and a note
// on its size and where it runs. It offers no choice.
class ModelCard : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal radius = 9;
    static constexpr qreal outlineWidth = 1.5;

    explicit ModelCard(Localizer& localizer, QWidget* parent = nullptr);

    // The size the note names; none until set.
    void setModelSize(const SpeechEngine::ModelSize& size);

    LPText* name() const { return name_; }
    LPText* note() const { return note_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retext();

    Localizer& localizer_;
    SpeechEngine::ModelSize size_;
    LPText* name_;
    LPText* note_;
};

}  // namespace lorvane
