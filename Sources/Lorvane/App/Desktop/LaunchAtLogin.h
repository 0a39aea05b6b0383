#pragma once

#include <filesystem>
#include <optional>

namespace lorvane {

// Whether the program starts with the user's session: an autostart desktop
// entry, "autostart/com.quarnesh.lorvane.desktop" in the configuration folder,
// that runs the program. On means the file exists and does not say
// "Hidden=true". The answer is remembered until the next toggle. Used on the
// GUI thread.
class LaunchAtLogin {
public:
    // Over the configuration folder, the entry starting `program`.
    LaunchAtLogin(std::filesystem::path configHome, std::filesystem::path program);
    // Over ${XDG_CONFIG_HOME:-~/.config}, starting the running program; never released.
    static LaunchAtLogin& shared();

    std::filesystem::path file() const;
    bool isOn();
    // Off when on, on when off; a failure is logged and changes nothing. Either
    // way the next isOn() looks at the file system again.
    void toggle();

private:
    bool readIsOn() const;
    std::string entry() const;

    std::filesystem::path configHome_;
    std::filesystem::path program_;
    std::optional<bool> cached_;
};

}  // namespace lorvane
