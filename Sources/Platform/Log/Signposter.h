#pragma once

#include <string>
#include <utility>

namespace platform {

// Marks named intervals of work (a clustering pass, a model stage) for a
// profiler. Nothing on this system records them yet: the hook keeps the call
// sites in one shape so that a profiler can be attached in one place.
class Signposter {
public:
    // The interval ends when this value is destroyed.
    class Interval {
    public:
        Interval() = default;
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;
        Interval(Interval&&) = default;
        Interval& operator=(Interval&&) = default;
    };

    Signposter(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    [[nodiscard]] Interval beginInterval(const char* /*name*/) const { return {}; }

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform
