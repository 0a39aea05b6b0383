#pragma once

#include <QWidget>

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPText;
class LPTextField;
class Settings;

// The language model's key on the general tab: a masked field whose
// placeholder only tells whether a key is stored, a save button, and a note on
// where the key is kept. The stored key is never put into the field and cannot
// be removed here. Saving stores the typed text as it is, empties the field and
// turns the button to "Saved" for as long as the block lives; when the secrets
// file cannot be written, an error line shows instead, the typed text stays
// for another try and the button keeps "Save".
class LanguageModelKeyBlock : public QWidget {
    Q_OBJECT

public:
    LanguageModelKeyBlock(Settings& settings, Localizer& localizer, QWidget* parent = nullptr);

    LPTextField* field() const { return field_; }
    QAbstractButton* saveButton() const { return save_; }
    // Shown while the last save could not be written.
    LPText* errorLine() const { return error_; }
    bool isSaved() const { return saved_; }

    void retext();

private:
    void save();
    void redraw();

    Settings& settings_;
    Localizer& localizer_;
    bool saved_ = false;

    LPText* label_;
    LPTextField* field_;
    QAbstractButton* save_;
    LPText* error_;
    LPText* note_;
};

}  // namespace lorvane
