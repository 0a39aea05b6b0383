#pragma once

#include "LorvaneCore/Language/InterfaceLanguage.h"

#include <QWidget>
#include <cstdint>
#include <string>

namespace lorvane {

class LPPrimaryButton;
class LPSecondaryButton;
class LPText;
class SearchField;

// "Отмечена 1 запись", "Отмечено 2 записи", "Отмечено 5 записей";
// "1 recording selected", "2 recordings selected".
std::string selectionCountText(int64_t count, InterfaceLanguage language);

// The bar above the library list: the list's title, the search field and the
// pick-files button; while records are picked, their count with Clear
// selection and Export instead. Its owner sets the texts and wires the
// controls.
class LibraryToolbar : public QWidget {
    Q_OBJECT

public:
    explicit LibraryToolbar(QWidget* parent = nullptr);

    void setSelectionMode(bool selecting);
    bool isSelectionMode() const { return selecting_; }

    LPText* title() const { return title_; }
    SearchField* search() const { return search_; }
    LPPrimaryButton* pickFiles() const { return pickFiles_; }
    LPText* count() const { return count_; }
    LPSecondaryButton* clearSelection() const { return clearSelection_; }
    LPPrimaryButton* exportSelected() const { return exportSelected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selecting_ = false;
    LPText* title_;
    SearchField* search_;
    LPPrimaryButton* pickFiles_;
    LPText* count_;
    LPSecondaryButton* clearSelection_;
    LPPrimaryButton* exportSelected_;
};

}  // namespace lorvane
