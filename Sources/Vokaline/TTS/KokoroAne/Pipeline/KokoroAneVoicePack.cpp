/*
 * Reads a voice pack file and serves per-length style vectors from it. The file must hold exactly
 * elementCount 32-bit floats, voicePackRows rows of voicePackCols values. checkByteCount enforces
 * this on the file size, on the bytes actually read and on any vector given to the constructor.
 * load reads the values as little-endian. slice picks a row by phoneme count and splits it into
 * two halves, returning the second half first.
 */
#include "Vokaline/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/PosixError.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneConstants.h"
#include "Vokaline/TTS/KokoroAne/KokoroAneError.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vokaline {

static_assert(KokoroAneVoicePack::elementCount ==
              static_cast<std::size_t>(KokoroAneConstants::voicePackRows * KokoroAneConstants::voicePackCols));

namespace {

constexpr std::size_t styleHalf = KokoroAneConstants::voicePackCols / 2;

}  // namespace

// The size must divide evenly into floats and match elementCount exactly; an extra or a missing
// float throws invalidVoicePack.
void KokoroAneVoicePack::checkByteCount(std::uintmax_t byteCount) {
    if (byteCount % sizeof(float) != 0)
        throw KokoroAneError::invalidVoicePack("file size " + std::to_string(byteCount) +
                                               " is not a multiple of sizeof(Float)=" + std::to_string(sizeof(float)));
    const std::uintmax_t elements = byteCount / sizeof(float);
    if (elements != KokoroAneVoicePack::elementCount)
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(KokoroAneVoicePack::elementCount) +
                                               " fp32 elements, got " + std::to_string(elements));
}

namespace {

// Up to `size` bytes from the descriptor; fewer only when the file ends first.
std::size_t readUpTo(int descriptor, char* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        // A read interrupted by a signal is retried, and other read errors throw the POSIX error.
        // A zero count means end of file and stops the loop early.
        const ssize_t count = ::read(descriptor, buffer + filled, size - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw platform::currentPosixError();
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    return filled;
}

}  // namespace

// Any vector of the wrong length is refused here, so every pack holds exactly elementCount values.
KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    checkByteCount(storage_.size() * sizeof(float));
}

KokoroAneVoicePack KokoroAneVoicePack::load(const std::filesystem::path& file) {
    std::error_code ignored;
    // Errors from exists are ignored, so a path that cannot be checked is reported as missing.
    if (!std::filesystem::exists(file, ignored)) throw KokoroAneError::voicePackMissing(file);
    const platform::FileDescriptor descriptor(platform::openRegularFileForReading(file));
    struct stat status {};
    // The size is checked from fstat on the open descriptor before the buffer is filled.
    if (::fstat(descriptor.get(), &status) != 0) throw platform::currentPosixError();
    checkByteCount(static_cast<std::uintmax_t>(status.st_size));
    std::vector<float> storage(elementCount);
    const std::size_t read = readUpTo(descriptor.get(), reinterpret_cast<char*>(storage.data()), fileSize);
    checkByteCount(read);  // the file shrank since it was measured
    // The floats are stored little-endian, so only a big-endian host swaps each 32-bit word.
    if constexpr (std::endian::native == std::endian::big) {
        for (float& value : storage) {
            std::uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            bits = __builtin_bswap32(bits);
            std::memcpy(&value, &bits, sizeof bits);
        }
    }
    return KokoroAneVoicePack(std::move(storage));
}

KokoroAneVoiceStyle KokoroAneVoicePack::slice(long long phonemeCount) const {
    const long long lastRow = KokoroAneConstants::voicePackRows - 1;
    // The row is the phoneme count minus one, held between 0 and the last row. A count of 0 or
    // less gives row 0, 5 gives row 4, and any count past the row total gives the last row.
    const long long row = phonemeCount <= 0 ? 0 : std::min(phonemeCount - 1, lastRow);
    const float* values = storage_.data() + static_cast<std::size_t>(row) * KokoroAneConstants::voicePackCols;
    return {std::vector<float>(values + styleHalf, values + 2 * styleHalf),
            std::vector<float>(values, values + styleHalf)};
}

}  // namespace vokaline
