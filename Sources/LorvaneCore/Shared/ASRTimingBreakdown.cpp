/*
 * Holds the timing parts of one recognition in seconds. The public constructor clamps every part
 * to a finite, non-negative value. fromJSON goes through the private Unchecked constructor
 * instead, so values read back stay exactly as stored, negative ones included.
 */
#include "LorvaneCore/Shared/ASRTimingBreakdown.h"

#include "Platform/JSON/JsonReader.h"

#include <cmath>

namespace lorvane {

namespace {
// NaN fails isfinite; for example −0.5 and infinity both become 0, while 2.5 is kept.
double sanitized(double seconds) { return std::isfinite(seconds) && seconds >= 0 ? seconds : 0; }
}  // namespace

ASRTimingBreakdown::ASRTimingBreakdown(double total, double queue, double preparation, double call, double processing)
    : total_(sanitized(total)),
      workerQueue_(sanitized(queue)),
      decoderPreparation_(sanitized(preparation)),
      vokalineCall_(sanitized(call)),
      vokalineProcessing_(sanitized(processing)) {}

ASRTimingBreakdown::ASRTimingBreakdown(Unchecked, double total, double queue, double preparation, double call,
                                       double processing)
    : total_(total),
      workerQueue_(queue),
      decoderPreparation_(preparation),
      vokalineCall_(call),
      vokalineProcessing_(processing) {}

double ASRTimingBreakdown::frameworkOverheadSeconds() const {
    // The call time is not subtracted. For example, total 3.0, queue 0.5, preparation 0.2 and
    // processing 2.0 give 0.3.
    const double overhead = total_ - workerQueue_ - decoderPreparation_ - vokalineProcessing_;
    // The NaN test is needed because NaN < 0 is false. Unchecked parts such as infinity minus
    // infinity would otherwise return NaN.
    return std::isnan(overhead) || overhead < 0 ? 0 : overhead;
}

nlohmann::json ASRTimingBreakdown::toJSON() const {
    // These key names must match the ones fromJSON reads, or stored breakdowns will not load back.
    return nlohmann::json{{"totalSeconds", total_},
                          {"workerQueueSeconds", workerQueue_},
                          {"decoderPreparationSeconds", decoderPreparation_},
                          {"vokalineCallSeconds", vokalineCall_},
                          {"vokalineProcessingSeconds", vokalineProcessing_}};
}

ASRTimingBreakdown ASRTimingBreakdown::fromJSON(const nlohmann::json& json, const std::string& path) {
    const platform::JsonReader reader(json, path);
    return ASRTimingBreakdown(Unchecked{}, reader.number("totalSeconds"), reader.number("workerQueueSeconds"),
                              reader.number("decoderPreparationSeconds"), reader.number("vokalineCallSeconds"),
                              reader.number("vokalineProcessingSeconds"));
}

}  // namespace lorvane
