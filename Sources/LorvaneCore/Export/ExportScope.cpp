/*
 * Converts an ExportScope to and from its bare JSON integer, and turns its bits into
 * ExportOptions.
 */
#include "LorvaneCore/Export/ExportScope.h"

#include "Platform/JSON/DecodingError.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace lorvane {

nlohmann::json ExportScope::toJSON() const { return rawValue; }

ExportScope ExportScope::fromJSON(const nlohmann::json& json) {
    // Signed integers are accepted as they are, and unsigned ones only up to INT64_MAX; larger
    // unsigned values would not fit int64_t and fall through to the error.
    if (json.is_number_integer() && !(json.is_number_unsigned() && json.get<uint64_t>() > INT64_MAX))
        return ExportScope(json.get<int64_t>());
    if (json.is_number_float()) {
        const double number = json.get<double>();
        // Floats are accepted only when whole and smaller than about 9.2e18 in magnitude, so 25.0
        // gives 25 while 2.5, NaN or 1e19 throw.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.2e18)
            return ExportScope(static_cast<int64_t>(number));
    }
    throw platform::DecodingError({}, "expected an integer");
}

ExportOptions ExportScope::options(InterfaceLanguage language) const {
    ExportOptions options;
    options.includeTimecodes = contains(timecodes);
    options.includeSpeakers = contains(speakers);
    options.includeSummary = contains(summary);
    // Scope 6 (readable and verbatim) includes the transcript with preferReadable false, so the
    // recognised text wins when both are ticked; scope 25 (standard) has no transcript at all.
    options.includeTranscript = contains(readable) || contains(verbatim);
    options.preferReadable = contains(readable) && !contains(verbatim);
    options.includeHeader = true;
    options.title = std::nullopt;
    options.language = language;
    return options;
}

}  // namespace lorvane
