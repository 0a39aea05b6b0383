#pragma once

#include "LorvaneCore/Speech/EngineReadiness.h"
#include "Platform/UUID.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;

namespace lorvane {

class Localizer;
class LPText;
class ModelCard;
class ModelStatusArea;
class ReadinessRelay;
class SpeechEngineHost;

// The speech-model page of the first-run flow. When shown it makes sure the
// host's preparation runs (the host starts none while one exists) and mirrors
// the host's readiness until hidden; "Next" moves the flow on at any time and
// leaves the preparation running; after a failure "Try again" asks the host
// for a new attempt.
//
// The host calls the page's observer on its own executor; each value travels
// to the main queue and reaches the page only while it is still shown (hidden
// or destroyed pages unregister, and values still on their way are dropped).
class ModelStep : public QWidget {
    Q_OBJECT

public:
    ModelStep(Localizer& localizer, SpeechEngineHost& host, std::function<void(int64_t)> advance,
              QWidget* parent = nullptr);
    ~ModelStep() override;

    // The last value received from the host; idle until the first arrives.
    const EngineReadiness& readiness() const { return readiness_; }
    // The registration with the host while the page is shown.
    const std::optional<platform::UUID>& observerID() const { return observerID_; }

    LPText* title() const { return title_; }
    ModelCard* card() const { return card_; }
    ModelStatusArea* status() const { return status_; }
    QAbstractButton* nextButton() const { return next_; }

signals:
    // Once for every value received from the host, in the host's order.
    void readinessChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void appear();
    void disappear();
    void receive(const std::vector<EngineReadiness>& values);
    void retext();

    Localizer& localizer_;
    SpeechEngineHost& host_;
    EngineReadiness readiness_;
    std::optional<platform::UUID> observerID_;
    std::shared_ptr<ReadinessRelay> relay_;

    LPText* title_;
    LPText* subtitle_;
    ModelCard* card_;
    ModelStatusArea* status_;
    QAbstractButton* next_;
    LPText* nextNote_;
};

}  // namespace lorvane
