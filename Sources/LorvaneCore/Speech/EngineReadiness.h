#pragma once

#include <cstdint>
#include <string>

namespace lorvane {

// How far the speech engine's preparation has come. Equal when the case and
// its payload are equal.
struct EngineReadiness {
    enum class Kind { idle, loading, downloading, verifying, warmingUp, ready, failed };

    Kind kind = Kind::idle;
    double fraction = 0;     // downloading
    int64_t totalBytes = 0;  // downloading: the model's listed size, 0 while unknown
    int done = 0;            // verifying
    int total = 0;           // verifying
    std::string message;     // failed

    static EngineReadiness idle() { return {}; }
    static EngineReadiness loading() { return of(Kind::loading); }
    static EngineReadiness downloading(double fraction, int64_t totalBytes = 0) {
        EngineReadiness value = of(Kind::downloading);
        value.fraction = fraction;
        value.totalBytes = totalBytes;
        return value;
    }
    static EngineReadiness verifying(int done, int total) {
        EngineReadiness value = of(Kind::verifying);
        value.done = done;
        value.total = total;
        return value;
    }
    static EngineReadiness warmingUp() { return of(Kind::warmingUp); }
    static EngineReadiness ready() { return of(Kind::ready); }
    static EngineReadiness failed(std::string message) {
        EngineReadiness value = of(Kind::failed);
        value.message = std::move(message);
        return value;
    }

    bool isReady() const { return kind == Kind::ready; }
    // Loading, downloading, verifying or warming up.
    bool isWorking() const {
        return kind == Kind::loading || kind == Kind::downloading || kind == Kind::verifying || kind == Kind::warmingUp;
    }

    static EngineReadiness of(Kind kind) {
        EngineReadiness value;
        value.kind = kind;
        return value;
    }

    friend bool operator==(const EngineReadiness&, const EngineReadiness&) = default;
};

}  // namespace lorvane
