#pragma once

namespace lorvane {

// Whether the desktop asks for fewer animations: GNOME's
// org.gnome.desktop.interface enable-animations is "false". No gsettings, no
// such key or any failure reads as no. Starts a child process and waits for it.
bool systemAsksToReduceMotion();

}  // namespace lorvane
