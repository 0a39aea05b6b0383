#pragma once

#include <QWidget>

class QLineEdit;
class QAbstractButton;

namespace lorvane {

// The toolbar's search field: a magnifier, a flat text field with its
// placeholder and, while there is text, a button that clears it. textEdited
// fires at every keystroke and when the clear button empties the field.
class SearchField : public QWidget {
    Q_OBJECT

public:
    explicit SearchField(QWidget* parent = nullptr);

    QString text() const;
    // Sets the text without firing textEdited.
    void setText(const QString& text);
    void setPlaceholder(const QString& placeholder);
    QLineEdit* lineEdit() const { return edit_; }
    QAbstractButton* clearButton() const { return clear_; }

signals:
    void textEdited(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showClearButton();

    QLineEdit* edit_;
    QAbstractButton* clear_;
};

}  // namespace lorvane
