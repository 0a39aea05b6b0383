#pragma once

#include <filesystem>

// The user's folders, mapped onto the XDG base directories. Every call reads
// the environment afresh, so tests can point HOME and XDG_* at a temporary
// folder. Nothing here creates anything on disk.
namespace platform::folders {

std::filesystem::path home();        // $HOME, else the password database entry
std::filesystem::path dataHome();    // ${XDG_DATA_HOME:-~/.local/share}
std::filesystem::path stateHome();   // ${XDG_STATE_HOME:-~/.local/state}
std::filesystem::path cacheHome();   // ${XDG_CACHE_HOME:-~/.cache}
std::filesystem::path configHome();  // ${XDG_CONFIG_HOME:-~/.config}
std::filesystem::path temporary();   // ${TMPDIR:-/tmp}
std::filesystem::path documents();   // ${XDG_DOCUMENTS_DIR:-~/Documents}

// The program's own folders (bundle folder name appended).
std::filesystem::path applicationSupport();  // dataHome()/Lorvane
std::filesystem::path logs();                // stateHome()/Lorvane/Logs
std::filesystem::path caches();              // cacheHome()/Lorvane
std::filesystem::path defaults();            // configHome()/Lorvane/defaults

// The program's private temporary folder, caches()/tmp: never a shared /tmp.
std::filesystem::path privateTemporary();
// Makes privateTemporary() (with its parents) and narrows it to 0700; throws
// std::filesystem::filesystem_error when it cannot.
std::filesystem::path makePrivateTemporary();

}  // namespace platform::folders
