#pragma once

#include <filesystem>
#include <memory>

namespace lorvane {

// The desktop around the program: what the window asks of the file manager.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Shows the file selected in a file manager window.
    virtual void showFile(const std::filesystem::path& file) = 0;
};

// The desktop's file manager over D-Bus (org.freedesktop.FileManager1
// ShowItems); where no file manager answers there, the file's folder is
// opened with the desktop's default handler instead. Used on the GUI thread.
std::shared_ptr<Workspace> makeDesktopWorkspace();

}  // namespace lorvane
