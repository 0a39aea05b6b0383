#pragma once

#include <QLabel>

namespace lorvane {

// A section caption: its text in capitals (the same in every locale), small,
// semibold and widely tracked, in the faint caption ink.
class LPCaption : public QLabel {
    Q_OBJECT

public:
    explicit LPCaption(const QString& text, QWidget* parent = nullptr);
    void setCaption(const QString& text);
};

}  // namespace lorvane
