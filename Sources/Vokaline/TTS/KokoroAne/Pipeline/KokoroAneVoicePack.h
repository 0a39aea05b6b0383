#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vokaline {

// The two style vectors of one voice-pack row, 128 values each.
struct KokoroAneVoiceStyle {
    std::vector<float> styleS;       // prosody: values 128 … 255 of the row
    std::vector<float> styleTimbre;  // timbre: values 0 … 127 of the row
};

// One speaker's style vectors: 510 rows of 256 floats, row-major; row r
// serves phoneme strings of r + 1 characters. An immutable value.
class KokoroAneVoicePack {
public:
    static constexpr std::size_t elementCount = 510 * 256;
    static constexpr std::size_t fileSize = elementCount * sizeof(float);

    // Throws KokoroAneError invalidVoicePack unless it holds exactly 130560 values.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // Throws KokoroAneError invalidVoicePack unless `byteCount` is the size of
    // a pack: first when it is not a multiple of 4, then for the value count.
    static void checkByteCount(std::uintmax_t byteCount);

    // Reads a file of exactly 522240 bytes of little-endian 32-bit floats. The
    // size is checked before anything is read. Throws KokoroAneError
    // voicePackMissing or invalidVoicePack, and the platform's PosixError
    // unchanged (a folder, a pipe or a device at the path, a failed read).
    static KokoroAneVoicePack load(const std::filesystem::path& file);

    // The row for a phoneme string of `phonemeCount` characters (clamped to
    // rows 0 … 509), as fresh copies.
    KokoroAneVoiceStyle slice(long long phonemeCount) const;

    const std::vector<float>& storage() const { return storage_; }

private:
    std::vector<float> storage_;
};

}  // namespace vokaline
