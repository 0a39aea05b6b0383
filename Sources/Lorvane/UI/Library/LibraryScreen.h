#pragma once

#include "Platform/UUID.h"

#include <QWidget>
#include <functional>
#include <map>
#include <string>

namespace lorvane {

class AppModel;
class Localizer;
class LibraryEmptyState;
class LibraryList;
class LibraryToolbar;
class ReadyRow;
class SlidingStrip;
class UpdateBanner;
class WorkingRow;
struct LibraryListEntry;
struct TranscriptRecord;

// What the library screen hands to the rest of the program besides the model:
// deleting a record's file, and the user's answers to an update offer.
struct LibraryScreenServices {
    // Runs off the GUI thread; may throw, which the screen ignores.
    std::function<void(const platform::UUID&)> deleteRecord;
    std::function<void()> remindLater;
    std::function<void(const std::string& version)> skip;

    // The library store and the update coordinator of the program.
    static LibraryScreenServices standard();
};

// The detail area while no record is open: a toolbar with the list's title,
// the search and the pick-files button (or, while records are picked, their
// count and what to do with them), the update banner while an update is on
// offer, and the list of recordings at work and finished records, or an empty
// state in its place. It reads the application model and hands every action
// to the model, the queue or its services.
class LibraryScreen : public QWidget {
    Q_OBJECT

public:
    LibraryScreen(AppModel& model, Localizer& localizer, LibraryScreenServices services, QWidget* parent = nullptr);
    ~LibraryScreen() override;

    LibraryToolbar* toolbar() const { return toolbar_; }
    // The banner while an update is on offer, else none.
    UpdateBanner* banner() const { return banner_; }
    // Where the banner comes and goes.
    SlidingStrip* bannerStrip() const { return bannerStrip_; }
    LibraryList* list() const { return list_; }
    LibraryEmptyState* emptyState() const { return emptyState_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncRows();
    void syncToolbar();
    void syncBanner();
    void syncEmptyState();
    void retext();

    QWidget* makeRow(const LibraryListEntry& entry);
    void updateRow(QWidget* row, const LibraryListEntry& entry);
    int rowHeight(const LibraryListEntry& entry, int width);

    void pickFiles();
    void exportRecord(const TranscriptRecord& record);
    void deleteRecord(const platform::UUID& id);

    AppModel& model_;
    Localizer& localizer_;
    LibraryScreenServices services_;
    LibraryToolbar* toolbar_;
    SlidingStrip* bannerStrip_;
    UpdateBanner* banner_ = nullptr;
    LibraryList* list_;
    LibraryEmptyState* emptyState_;
    // Rows kept hidden to measure the heights of the others.
    WorkingRow* workingPrototype_ = nullptr;
    ReadyRow* readyPrototype_ = nullptr;
    std::map<int, int> fixedHeights_;
    bool recordsChanged_ = false;
    bool filledOnce_ = false;
};

}  // namespace lorvane
