#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace lorvane {

// How long one recognition took, split into parts (seconds).
class ASRTimingBreakdown {
public:
    // Every part that is negative or not finite is stored as 0.
    ASRTimingBreakdown(double totalSeconds, double workerQueueSeconds, double decoderPreparationSeconds,
                       double vokalineCallSeconds, double vokalineProcessingSeconds);

    double totalSeconds() const { return total_; }
    double workerQueueSeconds() const { return workerQueue_; }
    double decoderPreparationSeconds() const { return decoderPreparation_; }
    double vokalineCallSeconds() const { return vokalineCall_; }
    double vokalineProcessingSeconds() const { return vokalineProcessing_; }

    // total − queue − preparation − processing; 0 when negative or not a number.
    double frameworkOverheadSeconds() const;

    friend bool operator==(const ASRTimingBreakdown&, const ASRTimingBreakdown&) = default;

    nlohmann::json toJSON() const;
    // Takes the five values as they stand (no clamping); all keys required.
    static ASRTimingBreakdown fromJSON(const nlohmann::json& json, const std::string& path = {});

private:
    struct Unchecked {};
    ASRTimingBreakdown(Unchecked, double, double, double, double, double);

    double total_, workerQueue_, decoderPreparation_, vokalineCall_, vokalineProcessing_;
};

}  // namespace lorvane
