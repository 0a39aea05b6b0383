#pragma once

#include <string>

namespace lorvane {

// Told on the main queue after a write through the settings object changed the
// stored value of a key it watches. A write of the value already stored tells
// nobody.
class SettingsObserver {
public:
    virtual ~SettingsObserver() = default;
    virtual void settingDidChange(const std::string& key) = 0;
};

}  // namespace lorvane
