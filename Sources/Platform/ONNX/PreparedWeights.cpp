// The file of a prepared copy, and how it is checked, read and written.
//
// Layout (little-endian): a header of 16 numbers of 8 bytes (magic, format,
// the graph file's identity, the fingerprint, the table's size, where the
// data starts and its size, the table's checksum, the header's own checksum),
// then the table, then the data from a 64-byte boundary to the end of the
// file. The table lists each form in the order the load asked for it: its
// kind, key, numbers and blocks (offset into the data, size, checksum), each
// block on a 64-byte boundary.
#include "Platform/ONNX/Detail/PreparedWeights.h"

#include "Platform/Concurrency/ParallelFor.h"
#include "Platform/Files/FileContents.h"
#include "Platform/Files/FileDescriptor.h"
#include "Platform/Files/MappedFile.h"
#include "Platform/Files/PosixError.h"
#include "Platform/Files/PrivateFiles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace onnxgraph {

namespace fs = std::filesystem;

namespace {

constexpr char magic[8] = {'L', 'V', 'P', 'R', 'E', 'P', 'W', '1'};
constexpr uint64_t formatVersion = 1;
constexpr size_t headerNumbers = 16;
constexpr size_t headerBytes = headerNumbers * 8;
constexpr size_t boundNumbers = 8;  // the header's numbers that bind a copy (see binding)
constexpr uint64_t alignment = 64;
// Bounds no real form comes near: a table entry asking for more is damage.
constexpr uint32_t mostNumbers = 64, mostBlocks = 16;
constexpr size_t checksumChunk = size_t(1) << 20;

std::atomic<uint64_t> reusedForms{0}, madeForms{0};

[[gnu::always_inline]] inline uint64_t rotateLeft(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
}

constexpr uint64_t prime1 = 0x9E3779B185EBCA87ULL, prime2 = 0xC2B2AE3D27D4EB4FULL, prime3 = 0x165667B19E3779F9ULL;

[[gnu::always_inline]] inline uint64_t mixed(uint64_t accumulator, uint64_t word) {
    return rotateLeft(accumulator + word * prime2, 31) * prime1;
}

uint64_t finished(uint64_t hash) {
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    return hash ^ (hash >> 32);
}

// One chunk: sixteen lanes of 8-byte words, the tail byte by byte. The same
// sums either way; the wide instructions only take eight lanes at once.
template <int unused = 0>
[[gnu::always_inline]] inline uint64_t laneChecksum(const std::byte* data, size_t size) {
    constexpr int lanes = 16;
    uint64_t sums[lanes];
    for (int lane = 0; lane < lanes; ++lane) sums[lane] = prime1 * static_cast<uint64_t>(lane + 1);
    size_t at = 0;
    for (; at + 8 * lanes <= size; at += 8 * lanes)
        for (int lane = 0; lane < lanes; ++lane) {
            uint64_t word;
            std::memcpy(&word, data + at + lane * 8, 8);
            sums[lane] = mixed(sums[lane], word);
        }
    uint64_t hash = size;
    for (int lane = 0; lane < lanes; ++lane) hash = rotateLeft(hash ^ sums[lane], 27) * prime1;
    for (; at < size; ++at) hash = rotateLeft(hash ^ (static_cast<uint64_t>(data[at]) * prime3), 11) * prime1;
    return finished(hash);
}

__attribute__((target("avx512f,avx512dq"))) uint64_t wideChecksum(const std::byte* data, size_t size) {
    return laneChecksum<1>(data, size);
}

uint64_t chunkChecksum(const std::byte* data, size_t size) {
    static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return wide ? wideChecksum(data, size) : laneChecksum(data, size);
}

void putNumber(std::string& out, uint64_t value) {
    char bytes[8];
    std::memcpy(bytes, &value, 8);
    out.append(bytes, 8);
}

void putNumber32(std::string& out, uint32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

void pad(std::string& out, size_t to) { out.append((to - out.size() % to) % to, '\0'); }

uint64_t roundedUp(uint64_t value) { return (value + alignment - 1) / alignment * alignment; }

// Reads the table, every step within it and every block within the data;
// nothing on failure.
class TableReader {
public:
    TableReader(const std::byte* table, uint64_t size) : at_(table), end_(table + size) {}
    bool atEnd() const { return at_ == end_; }
    bool number(uint64_t& value) { return bytes(&value, 8); }
    bool number32(uint32_t& value) { return bytes(&value, 4); }
    bool text(std::string& value, uint32_t size) {
        if (static_cast<uint64_t>(end_ - at_) < size) return false;
        value.assign(reinterpret_cast<const char*>(at_), size);
        at_ += size;
        return skipTo8(size);
    }

private:
    bool bytes(void* out, size_t size) {
        if (static_cast<size_t>(end_ - at_) < size) return false;
        std::memcpy(out, at_, size);
        at_ += size;
        return true;
    }
    bool skipTo8(uint64_t size) {
        const uint64_t padding = (8 - size % 8) % 8;
        if (static_cast<uint64_t>(end_ - at_) < padding) return false;
        at_ += padding;
        return true;
    }
    const std::byte* at_;
    const std::byte* end_;
};

// The header's first numbers, which bind a copy to its graph file as it was
// read, to this format and to the packing on this processor; the magic in
// the first.
std::array<uint64_t, boundNumbers> binding(const ModelFileIdentity& source) {
    std::array<uint64_t, boundNumbers> numbers = {0,
                                                  formatVersion,
                                                  source.device,
                                                  source.inode,
                                                  source.size,
                                                  static_cast<uint64_t>(source.modifiedNanoseconds),
                                                  static_cast<uint64_t>(source.changedNanoseconds),
                                                  PreparedWeights::fingerprint()};
    std::memcpy(numbers.data(), magic, 8);
    return numbers;
}

}  // namespace

uint64_t preparedChecksum(std::span<const std::byte> bytes) {
    if (bytes.size() <= checksumChunk) return chunkChecksum(bytes.data(), bytes.size());
    const size_t chunks = (bytes.size() + checksumChunk - 1) / checksumChunk;
    std::vector<uint64_t> sums(chunks);
    platform::parallelFor(size_t(0), chunks, 1, [&](size_t first, size_t last) {
        for (size_t chunk = first; chunk < last; ++chunk) {
            const size_t start = chunk * checksumChunk;
            sums[chunk] = chunkChecksum(bytes.data() + start, std::min(checksumChunk, bytes.size() - start));
        }
    });
    return chunkChecksum(reinterpret_cast<const std::byte*>(sums.data()), sums.size() * sizeof(uint64_t));
}

PreparedWeightsCounts preparedWeightsCounts() {
    return {reusedForms.load(std::memory_order_relaxed), madeForms.load(std::memory_order_relaxed)};
}

struct PreparedWeights::Copy {
    struct Entry {
        std::string key;
        uint32_t kind = 0;
        PreparedView view;
    };
    std::vector<Entry> entries;
    size_t next = 0;

    // The copy in `file` when it is whole and bound to `source` and this
    // build; nothing otherwise.
    static std::unique_ptr<Copy> open(const fs::path& file, const ModelFileIdentity& source) {
        platform::FileDescriptor opened;
        try {
            opened = platform::FileDescriptor(platform::openRegularFileForReading(file));
        } catch (const platform::PosixError&) {
            return nullptr;  // none yet, or not a file
        }
        const int descriptor = opened.get();
        struct stat status {};
        if (::fstat(descriptor, &status) != 0 || status.st_size < static_cast<off_t>(headerBytes)) return nullptr;
        const auto size = static_cast<uint64_t>(status.st_size);
        uint64_t header[headerNumbers];
        if (::pread(descriptor, header, headerBytes, 0) != static_cast<ssize_t>(headerBytes)) return nullptr;
        const std::array<uint64_t, boundNumbers> expected = binding(source);
        if (std::memcmp(header, expected.data(), boundNumbers * 8) != 0) return nullptr;
        const uint64_t entryCount = header[8], tableBytes = header[9], dataStart = header[10], dataBytes = header[11];
        const uint64_t tableSum = header[12], headerSum = header[13];
        if (headerSum != chunkChecksum(reinterpret_cast<const std::byte*>(header), 13 * 8)) return nullptr;
        if (tableBytes > size - headerBytes || dataStart % alignment != 0 || dataStart < headerBytes + tableBytes ||
            dataStart > size || dataBytes != size - dataStart)
            return nullptr;
        std::shared_ptr<const platform::MappedFile> mapping;
        try {
            mapping = platform::MappedFile::map(descriptor, static_cast<size_t>(size));
        } catch (const platform::PosixError&) {
            return nullptr;
        }
        const auto* base = reinterpret_cast<const std::byte*>(mapping->data());
        if (preparedChecksum({base + headerBytes, static_cast<size_t>(tableBytes)}) != tableSum) return nullptr;
        auto copy = std::make_unique<Copy>();
        TableReader table(base + headerBytes, tableBytes);
        std::vector<std::span<const std::byte>> blocks;
        std::vector<uint64_t> sums;
        for (uint64_t index = 0; index < entryCount; ++index) {
            Entry entry;
            uint32_t keyBytes = 0, numberCount = 0, blockCount = 0;
            if (!table.number32(entry.kind) || !table.number32(keyBytes) || !table.number32(numberCount) ||
                !table.number32(blockCount) || numberCount > mostNumbers || blockCount > mostBlocks ||
                !table.text(entry.key, keyBytes))
                return nullptr;
            for (uint32_t i = 0; i < numberCount; ++i) {
                uint64_t value = 0;
                if (!table.number(value)) return nullptr;
                entry.view.numbers.push_back(static_cast<int64_t>(value));
            }
            for (uint32_t i = 0; i < blockCount; ++i) {
                uint64_t offset = 0, bytes = 0, sum = 0;
                if (!table.number(offset) || !table.number(bytes) || !table.number(sum) || offset % alignment != 0 ||
                    offset > dataBytes || bytes > dataBytes - offset)
                    return nullptr;
                entry.view.blocks.emplace_back(base + dataStart + offset, static_cast<size_t>(bytes));
                blocks.push_back(entry.view.blocks.back());
                sums.push_back(sum);
            }
            entry.view.keeper = mapping;
            copy->entries.push_back(std::move(entry));
        }
        if (!table.atEnd()) return nullptr;
        for (size_t i = 0; i < blocks.size(); ++i)
            if (preparedChecksum(blocks[i]) != sums[i]) return nullptr;
        return copy;
    }
};

PreparedWeights::PreparedWeights(fs::path file, const ModelFileIdentity& source, const PreparedWeightsRoom* room)
    : file_(std::move(file)), source_(source), room_(room), copy_(Copy::open(file_, source_)) {
    struct stat status {};
    if (!copy_ && ::lstat(file_.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        unusableFile_.emplace(status.st_dev, status.st_ino);
}

PreparedWeights::~PreparedWeights() = default;

const PreparedView* PreparedWeights::find(const std::string& key, uint32_t kind) {
    if (!copy_ || copy_->next >= copy_->entries.size()) return nullptr;
    const Copy::Entry& entry = copy_->entries[copy_->next++];
    return entry.kind == kind && entry.key == key ? &entry.view : nullptr;
}

void PreparedWeights::keep(const std::string& key, uint32_t kind, std::shared_ptr<const void> form, PreparedImage image,
                           bool reused) {
    (reused ? reusedForms : madeForms).fetch_add(1, std::memory_order_relaxed);
    if (!reused) madeAny_ = true;
    kept_.push_back({key, kind, std::move(form), std::move(image)});
}

// The file the load found of no use goes before a fresh copy takes its
// place, or when none can: it would only take space. Not when another has
// been put there since.
void PreparedWeights::removeUnusableCopy() const {
    struct stat status {};
    if (unusableFile_ && ::lstat(file_.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        std::pair<uint64_t, uint64_t>(status.st_dev, status.st_ino) == *unusableFile_)
        ::unlink(file_.c_str());
}

bool PreparedWeights::leavesHeadroom(uint64_t copyBytes) const {
    if (!room_ || !room_->freeSpace) return true;
    std::optional<int64_t> free;
    try {
        free = room_->freeSpace(file_.has_parent_path() ? file_.parent_path() : fs::path("."));
    } catch (const std::exception&) {
        return true;  // read as a figure that cannot be read
    }
    if (!free || *free < 0) return true;
    const auto available = static_cast<uint64_t>(*free);
    if (available >= copyBytes && available - copyBytes >= room_->headroomBytes) return true;
    if (room_->notKept) room_->notKept({file_, copyBytes, *free, room_->headroomBytes});
    return false;
}

void PreparedWeights::finish() {
    const bool whole = copy_ && copy_->next == copy_->entries.size();
    if (!madeAny_ && (whole || kept_.empty())) return;
    // The table, with every block's place and checksum.
    std::string table;
    uint64_t dataBytes = 0;
    for (const Kept& kept : kept_) {
        putNumber32(table, kept.kind);
        putNumber32(table, static_cast<uint32_t>(kept.key.size()));
        putNumber32(table, static_cast<uint32_t>(kept.image.numbers.size()));
        putNumber32(table, static_cast<uint32_t>(kept.image.blocks.size()));
        table += kept.key;
        pad(table, 8);
        for (int64_t number : kept.image.numbers) putNumber(table, static_cast<uint64_t>(number));
        for (std::span<const std::byte> block : kept.image.blocks) {
            putNumber(table, dataBytes);
            putNumber(table, block.size());
            putNumber(table, preparedChecksum(block));
            dataBytes = roundedUp(dataBytes + block.size());
        }
    }
    const uint64_t dataStart = roundedUp(headerBytes + table.size());
    uint64_t header[headerNumbers] = {};
    const std::array<uint64_t, boundNumbers> bound = binding(source_);
    std::copy(bound.begin(), bound.end(), header);
    header[8] = kept_.size();
    header[9] = table.size();
    header[10] = dataStart;
    header[11] = dataBytes;
    header[12] = preparedChecksum({reinterpret_cast<const std::byte*>(table.data()), table.size()});
    header[13] = chunkChecksum(reinterpret_cast<const std::byte*>(header), 13 * 8);
    std::string front(reinterpret_cast<const char*>(header), headerBytes);
    front += table;
    pad(front, alignment);

    removeUnusableCopy();
    const fs::path folder = file_.parent_path();
    const std::string name = file_.filename().string();
    platform::removeStaleTemporarySiblings(folder, [&](std::string_view target) { return target == name; });
    if (!leavesHeadroom(front.size() + dataBytes)) return;
    const fs::path temporary = platform::temporarySiblingPath(file_);
    platform::FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.isOpen()) return;  // a folder that cannot be written keeps no copy
    bool written = true;
    try {
        platform::writeAllData(front, out.get());
        const std::string zeros(alignment, '\0');
        for (const Kept& kept : kept_)
            for (std::span<const std::byte> block : kept.image.blocks) {
                platform::writeAllData({reinterpret_cast<const char*>(block.data()), block.size()}, out.get());
                platform::writeAllData(
                    std::string_view(zeros).substr(0, (alignment - block.size() % alignment) % alignment), out.get());
            }
    } catch (const platform::PosixError&) {
        written = false;
    }
    // Not flushed to the disk: a copy cut short by a crash fails its checks
    // and is made again.
    if (out.close() != 0) written = false;
    if (!written || ::rename(temporary.c_str(), file_.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace onnxgraph
