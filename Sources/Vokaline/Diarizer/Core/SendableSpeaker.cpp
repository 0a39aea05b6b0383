#include "Vokaline/Diarizer/Core/SendableSpeaker.h"

#include "Vokaline/Diarizer/Core/Speaker.h"

#include <charconv>
#include <limits>
#include <optional>

namespace vokaline {

namespace {

// "42", "+42", "-7": an optional sign, then ASCII digits only, within 64 bits.
std::optional<int64_t> decimalId(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    const bool plus = begin != end && *begin == '+';
    if (plus) ++begin;
    const char* digits = !plus && begin != end && *begin == '-' ? begin + 1 : begin;
    if (digits == end || *digits < '0' || *digits > '9') return std::nullopt;
    int64_t value = 0;
    const auto result = std::from_chars(begin, end, value, 10);
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

}  // namespace

SendableSpeaker SendableSpeaker::from(const Speaker& speaker) {
    SendableSpeaker sendable;
    if (const auto decimal = decimalId(speaker.id()))
        sendable.id = *decimal;
    else
        sendable.id = static_cast<int64_t>(std::hash<std::string>{}(speaker.id()) &
                                           static_cast<size_t>(std::numeric_limits<int64_t>::max()));
    sendable.name = speaker.name;
    sendable.duration = speaker.duration;
    sendable.mainEmbedding = speaker.currentEmbedding;
    sendable.createdAt = speaker.createdAt;
    sendable.updatedAt = speaker.updatedAt;
    return sendable;
}

}  // namespace vokaline
