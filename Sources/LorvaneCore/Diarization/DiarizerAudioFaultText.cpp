/*
 * Turns an exception from the offline diarizer into a reason for the user, in English or Russian.
 * The speaker-embedding input error and the no-speech diarization error are found by dynamic_cast
 * and worded here. Every other exception gets the platform's localized description.
 */
#include "LorvaneCore/Diarization/DiarizerAudioFaultText.h"

#include "LorvaneCore/Language/InterfaceLanguage.h"
#include "Platform/DescriptionLanguage.h"
#include "Platform/LocalizedDescription.h"
#include "Vokaline/Diarizer/Offline/Extraction/SpeakerEmbeddingInputError.h"
#include "Vokaline/Diarizer/Offline/Extraction/SpeakerFilterbank.h"

namespace lorvane {

namespace {

using EmbeddingInput = vokaline::SpeakerEmbeddingInputError;

std::string embeddingInputText(const EmbeddingInput& error, bool english) {
    // Missing frame weights need no numbers; every other embedding-input reason is worded as audio
    // shorter than one frame.
    if (error.reason() == EmbeddingInput::Reason::frameWeightsMissing)
        return english ? "the speaker-embedding model was given none of the speaker's frames"
                       : "модели голосов не передано ни одного кадра говорящего";
    const int64_t samples = error.sampleCount();
    const int64_t frame = vokaline::SpeakerFilterbank::frameLength;
    // Multiplying before dividing keeps integer division from rounding the frame time down to 0;
    // e.g. a 400-sample frame at 16000 Hz gives 25 ms.
    const std::string milliseconds = std::to_string(frame * 1000 / vokaline::SpeakerFilterbank::sampleRate);
    if (english)
        return "the stretch of audio given to the speaker-embedding model is " + std::to_string(samples) +
               " samples, shorter than one of its frames (" + std::to_string(frame) + " samples, " + milliseconds +
               " ms)";
    // The sample count picks its noun form through pluralizeRU; the frame count always uses the
    // fixed plural form.
    return "отрезок звука для модели голосов — " + std::to_string(samples) + " " +
           pluralizeRU(samples, "отсчёт", "отсчёта", "отсчётов") + ", короче одного её кадра (" +
           std::to_string(frame) + " отсчётов, " + milliseconds + " мс)";
}

}  // namespace

std::string diarizerAudioFaultText(const std::exception& error) {
    const bool english = platform::descriptionLanguage() == platform::DescriptionLanguage::english;
    // A pointer dynamic_cast yields null for any other type, so each test falls through to the
    // next.
    if (const auto* input = dynamic_cast<const EmbeddingInput*>(&error)) return embeddingInputText(*input, english);
    // Only the noSpeechDetected kind is reworded; other OfflineDiarizationError kinds use their
    // localized description.
    if (const auto* offline = dynamic_cast<const vokaline::OfflineDiarizationError*>(&error);
        offline && offline->kind() == vokaline::OfflineDiarizationError::Kind::noSpeechDetected)
        return english ? "no speech was found in the recording" : "в записи не нашлось речи";
    return platform::localizedDescription(error);
}

}  // namespace lorvane
