/*
 * Streams an ONNX model file as protobuf wire data and rebuilds it without the raw data of the
 * main graph's initializers, whose bytes go into Tensors instead. Those bytes are lent from a
 * mapping of the file, read into fresh buffers, or skipped when weights are not kept. Splitter
 * walks ModelProto, then GraphProto, then each TensorProto, pulling bytes in file order through
 * one FileCursor and rewriting each message with its new length. Any byte pattern it does not
 * expect throws Unsplittable, and splitModelFile returns nothing. readModelFile then parses the
 * whole file through protobuf, limited to the file's size.
 */
#include "Platform/ONNX/Detail/ModelFileSplit.h"

#include "Platform/Files/FileContents.h"
#include "Platform/Files/MappedFile.h"
#include "Platform/Files/PosixError.h"
#include "Platform/HugePages.h"
#include "Platform/ONNX/GraphError.h"

#include <cerrno>
#include <cstring>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <onnx/onnx_pb.h>
#include <sys/stat.h>
#include <unistd.h>

namespace onnxgraph {

namespace {

// Field numbers of the messages the split looks into.
constexpr uint64_t modelGraph = 7;        // ModelProto.graph
constexpr uint64_t graphInitializer = 5;  // GraphProto.initializer
constexpr uint64_t tensorDims = 1, tensorDataType = 2, tensorName = 8, tensorRawData = 9;

// These are the low three bits of a tag. Wire types 3, 4, 6 and 7 have no entry, and copyField
// rejects them.
enum WireType : uint64_t { varintWire = 0, fixed64Wire = 1, delimitedWire = 2, fixed32Wire = 5 };

// Thrown where the bytes are not what the split expects; the caller falls
// back to parsing the file whole.
struct Unsplittable {};

// Base-128 varint, low seven bits first, with the top bit marking that more bytes follow; 300
// gives bytes 0xAC 0x02.
void appendVarint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// Sequential reading of the file through a small buffer; long runs of bytes
// go straight to their destination.
class FileCursor {
public:
    // path_ is kept by reference, so the string passed in must outlive the cursor.
    FileCursor(int descriptor, const std::string& path)
        : descriptor_(descriptor), path_(path), buffer_(size_t(1) << 16) {}

    // Counts bytes consumed since the cursor was made; for a descriptor opened at offset 0 this is
    // the file offset.
    uint64_t position() const { return position_; }

    uint8_t byte() {
        // A refill that finds the end of the file throws Unsplittable.
        if (next_ == end_) refill();
        ++position_;
        return buffer_[next_++];
    }

    uint64_t varint() {
        uint64_t value = 0;
        // A varint is at most ten bytes, with shifts 0 to 63; a continuation bit on the tenth byte
        // makes it malformed.
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = byte();
            value |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return value;
        }
        throw Unsplittable{};
    }

    void read(void* target, uint64_t count) {
        auto* out = static_cast<uint8_t*>(target);
        // Buffered bytes go first, and the rest is read from the descriptor straight into the
        // target.
        const auto buffered = static_cast<size_t>(std::min<uint64_t>(count, end_ - next_));
        std::memcpy(out, buffer_.data() + next_, buffered);
        next_ += buffered;
        for (uint64_t done = buffered; done < count;) {
            const size_t got = readSome(out + done, static_cast<size_t>(count - done));
            if (got == 0) throw Unsplittable{};  // the file shrank
            done += got;
        }
        position_ += count;
    }

    // Passes over `count` bytes without reading them.
    void skip(uint64_t count) {
        // Buffered bytes are dropped, and any remainder is passed by moving the descriptor's
        // offset. That offset matches position_ because the buffer is emptied before seeking.
        const auto buffered = static_cast<size_t>(std::min<uint64_t>(count, end_ - next_));
        next_ += buffered;
        if (count > buffered && ::lseek(descriptor_, static_cast<off_t>(count - buffered), SEEK_CUR) < 0)
            throw GraphError(GraphError::Kind::invalidModel, "cannot read " + path_ + ": " + std::strerror(errno));
        position_ += count;
    }

    // Appends exactly count bytes, growing out first so read writes in place.
    void append(uint64_t count, std::string& out) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(count));
        read(out.data() + at, count);
    }

private:
    void refill() {
        next_ = 0;
        end_ = readSome(buffer_.data(), buffer_.size());
        // Running out of file in the middle of a message means the lengths were wrong, so the
        // split gives up.
        if (end_ == 0) throw Unsplittable{};
    }

    size_t readSome(void* target, size_t count) {
        // Retries reads interrupted by signals. Other errors become GraphError, which leaves
        // splitModelFile without being caught as Unsplittable.
        for (;;) {
            const ssize_t got = ::read(descriptor_, target, count);
            if (got >= 0) return static_cast<size_t>(got);
            if (errno != EINTR)
                throw GraphError(GraphError::Kind::invalidModel, "cannot read " + path_ + ": " + std::strerror(errno));
        }
    }

    int descriptor_;
    const std::string& path_;
    std::vector<uint8_t> buffer_;
    // next_ and end_ bound the unread bytes in buffer_.
    size_t next_ = 0, end_ = 0;
    uint64_t position_ = 0;
};

class Splitter {
public:
    // mapped_ is the file's mapping or null, and mapping_ keeps that mapping alive in every tensor
    // lent from it.
    Splitter(FileCursor& in, ModelFileSplit& split, bool keepWeights, const uint8_t* mapped,
             std::shared_ptr<const void> mapping)
        : in_(in), split_(split), keepWeights_(keepWeights), mapped_(mapped), mapping_(std::move(mapping)) {}

    // ModelProto: everything is kept but the graph, which is split.
    std::string model(uint64_t end) {
        std::string out;
        bool graphSeen = false;
        // Fields other than the graph are copied byte for byte, in their original order.
        while (in_.position() < end) {
            const uint64_t tag = readTag();
            if (tag >> 3 == modelGraph && (tag & 7) == delimitedWire) {
                if (graphSeen) throw Unsplittable{};  // the parser would merge the two
                graphSeen = true;
                const uint64_t bytes = length(end);
                // The graph is rebuilt first, then written with its new length.
                appendMessage(tag, graph(in_.position() + bytes), out);
            } else {
                copyField(tag, end, out);
            }
        }
        // finished also checks that the last field ended exactly at end.
        return finished(end, std::move(out));
    }

private:
    // GraphProto: everything is kept but the initializers, which are split.
    std::string graph(uint64_t end) {
        std::string out;
        while (in_.position() < end) {
            const uint64_t tag = readTag();
            // Only initializers are split; nodes, including any subgraphs in their attributes,
            // pass through copyField unchanged.
            if (tag >> 3 == graphInitializer && (tag & 7) == delimitedWire) {
                const uint64_t bytes = length(end);
                appendMessage(tag, initializer(in_.position() + bytes), out);
            } else {
                copyField(tag, end, out);
            }
        }
        return finished(end, std::move(out));
    }

    // TensorProto: the raw data goes into the tensor when its type and
    // shape came first and fit its size; everything else is kept.
    std::string initializer(uint64_t end) {
        std::string out;
        Shape dims;
        int64_t type = 0;
        std::string name;
        Tensor tensor;
        // taken means the raw data went into `tensor` rather than into out.
        bool taken = false;
        while (in_.position() < end) {
            const uint64_t tag = readTag();
            const uint64_t field = tag >> 3, wire = tag & 7;
            const bool shapeOrData = field == tensorDims || field == tensorDataType || field == tensorRawData;
            if (taken && shapeOrData) throw Unsplittable{};  // a later field would change what was read
            // Dims come either as one varint per field or packed into one delimited field, and
            // both forms are re-emitted as read.
            if (field == tensorDims && wire == varintWire) {
                const uint64_t value = in_.varint();
                dims.push_back(static_cast<int64_t>(value));
                appendVarint(out, tag);
                appendVarint(out, value);
            } else if (field == tensorDims && wire == delimitedWire) {
                std::string packed;
                in_.append(length(end), packed);
                for (size_t at = 0; at < packed.size();) dims.push_back(static_cast<int64_t>(decode(packed, at)));
                appendVarint(out, tag);
                appendVarint(out, packed.size());
                out += packed;
            } else if (field == tensorDataType && wire == varintWire) {
                const uint64_t value = in_.varint();
                // data_type is an int32 field, so the varint is truncated to 32 bits.
                type = static_cast<int32_t>(value);
                appendVarint(out, tag);
                appendVarint(out, value);
            } else if (field == tensorName && wire == delimitedWire) {
                const uint64_t bytes = length(end);
                // A repeated name field replaces the earlier one, as protobuf parsing would.
                name.clear();
                in_.append(bytes, name);
                appendVarint(out, tag);
                appendVarint(out, bytes);
                out += name;
            } else if (field == tensorRawData && wire == delimitedWire) {
                const uint64_t bytes = length(end);
                const auto elementType = static_cast<ElementType>(type);
                // When weights are not kept, raw data that fits is left out of both the structure
                // and the tensors, so this initializer ends up with no values.
                if (!keepWeights_ && fits(elementType, dims, bytes)) {
                    in_.skip(bytes);
                } else if (mapped_ && fits(elementType, dims, bytes) &&
                           in_.position() % elementSize(elementType) == 0) {
                    // Lending needs the data's file offset to be a multiple of the element size;
                    // float32 data at offset 1030 is copied, not lent. The tensor points into the
                    // mapping, and split_.lent records it for keepLentBytes.
                    tensor.lendKept(elementType, dims, mapped_ + in_.position(), mapping_);
                    split_.lent.push_back(tensor);
                    in_.skip(bytes);
                    taken = true;
                } else if (fits(elementType, dims, bytes)) {
                    // Otherwise the tensor gets its own buffer, and the bytes are read into it
                    // directly.
                    tensor.resize(elementType, dims);
                    // Large weights: a few hundred page faults instead of tens of thousands.
                    platform::preferHugePages(tensor.raw(), bytes);
                    in_.read(tensor.raw(), bytes);
                    taken = true;
                } else {
                    // Data that does not fit its type and dims stays in the structure for the
                    // parser's path.
                    appendVarint(out, tag);
                    appendVarint(out, bytes);
                    in_.append(bytes, out);
                }
            } else {
                copyField(tag, end, out);
            }
        }
        // Two initializers of one name make the graph invalid; the parser's
        // path reports it.
        if (taken && !split_.initializers.emplace(name, std::move(tensor)).second) throw Unsplittable{};
        return finished(end, std::move(out));
    }

    // Raw data fits when the type is supported and not 4-bit, every dim is non-negative, and the
    // byte count equals elements times element size; float32 dims [2,3] need exactly 24 bytes. The
    // maxTensorBytes bound is tested first so the multiplication cannot overflow, and an exception
    // while counting means no fit.
    static bool fits(ElementType type, const Shape& dims, uint64_t bytes) {
        // 4-bit values are unpacked by the parser's path.
        if (!isSupportedElementType(type) || isFourBitType(type)) return false;
        for (int64_t d : dims)
            if (d < 0) return false;
        try {
            const auto count = static_cast<uint64_t>(elementCount(dims));
            return count <= maxTensorBytes / elementSize(type) && count * elementSize(type) == bytes;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Reads one varint from a packed dims string, advancing at. Running off the end of the string,
    // or past ten bytes, throws Unsplittable.
    static uint64_t decode(const std::string& bytes, size_t& at) {
        uint64_t value = 0;
        for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
            const auto b = static_cast<uint8_t>(bytes[at++]);
            value |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return value;
        }
        throw Unsplittable{};
    }

    uint64_t readTag() {
        const uint64_t tag = in_.varint();
        // Field number 0 is never valid, and a tag wider than 32 bits cannot be a real tag.
        if (tag >> 3 == 0 || tag > UINT32_MAX) throw Unsplittable{};
        return tag;
    }

    // A length that stays within the enclosing message.
    uint64_t length(uint64_t end) {
        const uint64_t value = in_.varint();
        // The first test keeps end − position from wrapping around when the cursor is already past
        // end.
        if (in_.position() > end || value > end - in_.position()) throw Unsplittable{};
        return value;
    }

    void copyField(uint64_t tag, uint64_t end, std::string& out) {
        appendVarint(out, tag);
        switch (tag & 7) {
            case varintWire: appendVarint(out, in_.varint()); break;
            case fixed64Wire: in_.append(fixedWithin(8, end), out); break;
            case fixed32Wire: in_.append(fixedWithin(4, end), out); break;
            case delimitedWire: {
                const uint64_t bytes = length(end);
                appendVarint(out, bytes);
                in_.append(bytes, out);
                break;
            }
            default: throw Unsplittable{};  // groups, or not a tag at all
        }
    }

    // Fixed-width fields get the same bounds check as lengths.
    uint64_t fixedWithin(uint64_t bytes, uint64_t end) const {
        if (in_.position() > end || bytes > end - in_.position()) throw Unsplittable{};
        return bytes;
    }

    static void appendMessage(uint64_t tag, const std::string& message, std::string& out) {
        appendVarint(out, tag);
        appendVarint(out, message.size());
        out += message;
    }

    std::string finished(uint64_t end, std::string out) const {
        if (in_.position() != end) throw Unsplittable{};  // a field ran past its message
        return out;
    }

    FileCursor& in_;
    ModelFileSplit& split_;
    bool keepWeights_;
    const uint8_t* mapped_;
    std::shared_ptr<const void> mapping_;
};

}  // namespace

// Gives each lent tensor its own bytes through Tensor::keepLentBytes, then empties the list, so a
// second call does nothing.
void ModelFileSplit::keepLentBytes() {
    for (Tensor& tensor : lent) tensor.keepLentBytes();
    lent.clear();
}

std::optional<ModelFileSplit> splitModelFile(int descriptor, uint64_t size, const std::string& path, bool keepWeights,
                                             const uint8_t* mapped, std::shared_ptr<const void> mapping) {
    FileCursor in(descriptor, path);
    ModelFileSplit split;
    try {
        // The top-level message ends at the file size.
        split.structure = Splitter(in, split, keepWeights, mapped, std::move(mapping)).model(size);
    } catch (const Unsplittable&) {
        return std::nullopt;
    }
    return split;
}

}  // namespace onnxgraph

namespace onnxgraph {

namespace {

// Every failure to read a model surfaces as an invalidModel GraphError.
[[noreturn]] void unreadable(const std::string& message) { throw GraphError(GraphError::Kind::invalidModel, message); }

}  // namespace

// Read straight from the file: the main graph's weights go from the file
// into their tensors, and the parser sees only the rest. A file the split
// does not understand is parsed whole, in blocks. Either way the file's
// bytes are never held in memory beside the parsed model, and nothing may
// read past the file's real size, so a length field that lies cannot size
// an allocation.
std::optional<ModelFileSplit> readModelFile(const std::filesystem::path& path, onnx::ModelProto& model,
                                            const ModelFileReading& reading) {
    int descriptor = -1;
    try {
        descriptor = platform::openRegularFileForReading(path);
    } catch (const platform::PosixError& error) {
        unreadable("cannot read " + path.string() + ": " + error.what());
    }
    // The stream owns the descriptor from here and closes it when the function returns or throws.
    google::protobuf::io::FileInputStream file(descriptor);
    file.SetCloseOnDelete(true);
    struct stat status {};
    if (fstat(descriptor, &status) != 0) unreadable("cannot read " + path.string() + ": " + std::strerror(errno));
    // Empty files are refused, and so are files over INT32_MAX bytes, since the byte limit for the
    // whole-file parse is an int.
    if (status.st_size <= 0 || status.st_size > INT32_MAX) unreadable("the data is not a readable graph");
    // The identity records device, inode, size, and the modification and status-change times in
    // nanoseconds.
    if (reading.identity)
        *reading.identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                             static_cast<uint64_t>(status.st_size),
                             status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec,
                             status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec};
    std::shared_ptr<const platform::MappedFile> mapping;
    // Mapping is tried only when weights are both kept and lent.
    if (reading.lendWeights && reading.keepWeights) {
        try {
            mapping = platform::MappedFile::map(descriptor, static_cast<size_t>(status.st_size));
        } catch (const platform::PosixError&) {
            // Not mappable here: the weights are copied as they are read.
        }
    }
    if (auto split = splitModelFile(descriptor, static_cast<uint64_t>(status.st_size), path.string(),
                                    reading.keepWeights, mapping ? mapping->data() : nullptr, mapping)) {
        // Only the rebuilt structure is parsed; the split weights stay in split->initializers.
        if (!model.ParseFromString(split->structure)) unreadable("the data is not a readable graph");
        // Replacing the structure string releases its bytes before the split is returned.
        split->structure = std::string();
        return split;
    }
    // The split attempt moved the file offset, so parsing restarts from byte 0.
    if (lseek(descriptor, 0, SEEK_SET) != 0) unreadable("cannot read " + path.string() + ": " + std::strerror(errno));
    google::protobuf::io::CodedInputStream input(&file);
    // Protobuf stops reading at the file's size, so no length field can push it further.
    input.SetTotalBytesLimit(static_cast<int>(status.st_size));
    // The whole message must be consumed, not only a prefix of it.
    const bool parsed = model.ParseFromCodedStream(&input) && input.ConsumedEntireMessage();
    // Read errors are reported before the parse result, since a failed read also makes the parse
    // fail.
    if (file.GetErrno() != 0) unreadable("cannot read " + path.string() + ": " + std::strerror(file.GetErrno()));
    if (!parsed) unreadable("the data is not a readable graph");
    // Without a split, the weights are inside model itself.
    return std::nullopt;
}

}  // namespace onnxgraph
