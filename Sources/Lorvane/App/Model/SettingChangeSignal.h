#pragma once

#include <QObject>
#include <memory>
#include <string>

namespace lorvane {

class Settings;
class SettingsObserver;

// The settings' change notice for one key as a Qt signal: `changed` is emitted
// on the GUI thread after a write through the settings object changed the
// key's stored value, whoever wrote it.
class SettingChangeSignal : public QObject {
    Q_OBJECT

public:
    SettingChangeSignal(Settings& settings, std::string key, QObject* parent = nullptr);
    ~SettingChangeSignal() override;

    const std::string& key() const { return key_; }

signals:
    void changed();

private:
    std::string key_;
    // Held here only: the settings keep it weakly, so it goes with this object.
    std::shared_ptr<SettingsObserver> relay_;
};

}  // namespace lorvane
