#pragma once

#include "LorvaneCore/Speech/CondensedAudio.h"
#include "LorvaneCore/Speech/SpeechDetector.h"
#include "Vokaline/VAD/VadSegment.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace lorvane {

// Silence trimming before recognition: finds the speech in an imported 16 kHz
// WAV with the streaming detector and, when at least a tenth of the recording
// would go, writes a WAV of the speech alone (each stretch followed by 0.15 s
// of silence) whose times map back onto the recording. Files are streamed one
// 4,096-frame buffer at a time.
class SpeechDetection {
public:
    using Progress = std::function<void(double fraction)>;

    static constexpr double minimumRemovedFraction = 0.1;
    static constexpr double gapSeconds = 0.15;

    // The condensed audio, or none when too little silence would go. Throws
    // SpeechDetectionError, the reader's and writer's errors unchanged, and
    // platform::CancellationError when `stop` is requested before a chunk.
    // The condensed file goes to `outputFolder` (the import folder by default).
    static std::optional<CondensedAudio> condense(const std::filesystem::path& audio, double durationSeconds,
                                                  SpeechDetector& detector, const Progress& progress = {},
                                                  std::stop_token stop = {},
                                                  const std::optional<std::filesystem::path>& outputFolder = {});

    // The speech segments of the file, in seconds.
    static std::vector<vokaline::VadSegment> detectSpeech(const std::filesystem::path& audio, SpeechDetector& detector,
                                                          const Progress& progress = {}, std::stop_token stop = {});

    // Whether a silence fraction is worth condensing (at least the minimum).
    static bool isWorthCondensing(double silenceFraction) { return !(silenceFraction < minimumRemovedFraction); }

    // Copies the segments' frames, each followed by the gap, into a new
    // "XXXXXXXX-speech.wav" in the folder.
    static CondensedAudio writeCondensed(const std::filesystem::path& source,
                                         const std::vector<vokaline::VadSegment>& segments,
                                         const std::filesystem::path& outputFolder);

    // Where condensed files go unless told otherwise: the private import folder (made when missing).
    static std::filesystem::path defaultOutputFolder();
};

}  // namespace lorvane
