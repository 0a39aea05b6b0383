#pragma once

#include <QWidget>

namespace lorvane {

class LPPrimaryButton;
class LPText;

// What stands in for an empty library list: a welcome with the pick-files
// button while there is no search, else a note that the search found nothing.
// Its owner sets the texts and wires the button.
class LibraryEmptyState : public QWidget {
    Q_OBJECT

public:
    explicit LibraryEmptyState(QWidget* parent = nullptr);

    void setSearching(bool searching);
    bool isSearching() const { return searching_; }

    LPText* welcomeTitle() const { return welcomeTitle_; }
    LPText* welcomeText() const { return welcomeText_; }
    LPPrimaryButton* pickFiles() const { return pickFiles_; }
    LPText* welcomeHint() const { return welcomeHint_; }
    LPText* noResultsTitle() const { return noResultsTitle_; }
    LPText* noResultsText() const { return noResultsText_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool searching_ = false;
    QWidget* welcome_;
    QWidget* noResults_;
    LPText* welcomeTitle_;
    LPText* welcomeText_;
    LPPrimaryButton* pickFiles_;
    LPText* welcomeHint_;
    LPText* noResultsTitle_;
    LPText* noResultsText_;
};

}  // namespace lorvane
