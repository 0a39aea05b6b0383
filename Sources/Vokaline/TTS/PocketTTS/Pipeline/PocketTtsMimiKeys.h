#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace coreml {
class MLModel;
}

namespace vokaline {

// Which output of the Mimi decoder carries its audio frame, and which output
// carries the next value of each of its state inputs. A state output has its
// input's name or is matched by shape, numbered names first.
struct PocketTtsMimiKeys {
    class DiscoveryError : public std::runtime_error {
    public:
        enum class Kind { unmatchedStateInput, missingAudioOutput };

        // "PocketTTS Mimi decoder: no output of shape [1, 512, 6] for state input 'conv0_prev'"
        static DiscoveryError unmatchedStateInput(const std::string& name, const std::vector<std::int64_t>& shape);
        // "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"
        static DiscoveryError missingAudioOutput();

        Kind kind() const noexcept { return kind_; }

    private:
        DiscoveryError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}

        Kind kind_;
    };

    struct StatePair {
        std::string input;
        std::string output;
        friend bool operator==(const StatePair&, const StatePair&) = default;
    };

    // The output of shape [1, 1, 1920].
    std::string audioOutput;
    // One pair per known state input the decoder has, in the decoder's layer order.
    std::vector<StatePair> stateMapping;
    // The shape of every multi-array input except "latent".
    std::map<std::string, std::vector<std::int64_t>> stateShapes;

    // Reads the decoder's feature descriptions only; makes no prediction.
    static PocketTtsMimiKeys discover(const coreml::MLModel& model);
};

}  // namespace vokaline
