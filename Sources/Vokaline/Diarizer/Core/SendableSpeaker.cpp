/*
 * Copies a speaker into a flat struct whose identifier is always an integer.
 */
#include "Vokaline/Diarizer/Core/SendableSpeaker.h"

#include "Vokaline/Diarizer/Core/Speaker.h"
#include "Vokaline/Shared/DecimalInteger.h"

#include <limits>

namespace vokaline {

SendableSpeaker SendableSpeaker::from(const Speaker& speaker) {
    SendableSpeaker sendable;
    // A decimal id such as "42" is used as is.
    if (const auto decimal = parseDecimalInteger(speaker.id()))
        sendable.id = *decimal;
    else
        sendable.id = static_cast<int64_t>(std::hash<std::string>{}(speaker.id()) &
                                           static_cast<size_t>(std::numeric_limits<int64_t>::max()));
    sendable.name = speaker.name;
    sendable.duration = speaker.duration;
    // The speaker's current embedding becomes the main embedding.
    sendable.mainEmbedding = speaker.currentEmbedding;
    sendable.createdAt = speaker.createdAt;
    sendable.updatedAt = speaker.updatedAt;
    return sendable;
}

}  // namespace vokaline
