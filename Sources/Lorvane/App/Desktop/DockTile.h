#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace lorvane {

// The program's tile in the desktop's launcher: a progress bar over it and a
// count badge on it.
class DockTile {
public:
    virtual ~DockTile() = default;
    // A bar at `progress` (0…1), or none; a badge with the text, or none.
    virtual void show(std::optional<double> progress, const std::optional<QString>& badge) = 0;
};

// The launcher-entry signal on the session bus ("Update", for the program's
// desktop entry, with "progress", "progress-visible", "count" and
// "count-visible"); without a session bus it does nothing. It goes out on the
// session bus, or on the open bus connection of that name.
std::unique_ptr<DockTile> makeLauncherEntryDockTile(const QString& connectionName = {});

}  // namespace lorvane
