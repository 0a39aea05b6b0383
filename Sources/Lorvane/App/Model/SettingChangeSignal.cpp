/*
 * Turns a settings observer callback into a Qt signal. A private relay, registered with the
 * settings for one key, emits its owner's changed signal, and the owner holds the relay's only
 * strong reference.
 */
#include "Lorvane/App/Model/SettingChangeSignal.h"

#include "LorvaneCore/Settings/Settings.h"

#include <QPointer>

namespace lorvane {

namespace {

class Relay : public SettingsObserver {
public:
    explicit Relay(SettingChangeSignal* target) : target_(target) {}
    void settingDidChange(const std::string&) override {
        // The QPointer becomes null once the target is destroyed, so a late callback to the relay
        // emits nothing.
        if (target_) emit target_->changed();
    }

private:
    QPointer<SettingChangeSignal> target_;
};

}  // namespace

SettingChangeSignal::SettingChangeSignal(Settings& settings, std::string key, QObject* parent)
    : QObject(parent), key_(std::move(key)), relay_(std::make_shared<Relay>(this)) {
    // Registers for key_ only, so writes to other keys never reach the relay.
    settings.addObserver(key_, relay_);
}

SettingChangeSignal::~SettingChangeSignal() = default;

}  // namespace lorvane
