/*
 * Reads tensor data stored in files inside the graph's folder. read rejects any location that is
 * not a plain relative path, maps each file once and keeps the mapping in mapped_ under its
 * location string, so later tensors in the same file reuse it. It then checks the declared length
 * and the byte range against the file's size, passes a pointer to the bytes to take, and releases
 * the memory pages lying wholly inside that range. locations lists the files mapped so far.
 */
#include "Platform/ONNX/Detail/ExternalData.h"

#include "Platform/Files/MappedFile.h"
#include "Platform/ONNX/GraphError.h"

#include <sys/mman.h>
#include <unistd.h>

namespace onnxgraph {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& message) { throw GraphError(GraphError::Kind::externalData, message); }

// A location names a file inside the graph's folder only as a plain relative
// path: no root, no "..", nothing the path syntax could read otherwise.
bool staysInside(const std::string& location) {
    // Backslashes and NUL bytes are refused outright, whatever the platform's path syntax.
    if (location.empty() || location.find('\0') != std::string::npos || location.find('\\') != std::string::npos)
        return false;
    const fs::path path(location);
    if (!path.is_relative() || path.has_root_name() || path.has_root_directory()) return false;
    // "weights/a.bin" passes; "../a.bin" and "a/./b" fail.
    for (const auto& part : path)
        if (part == ".." || part == "." || part.empty()) return false;
    return true;
}

}  // namespace

ExternalDataFiles::ExternalDataFiles(fs::path folder) : folder_(std::move(folder)) {}
ExternalDataFiles::~ExternalDataFiles() = default;

std::vector<std::string> ExternalDataFiles::locations() const {
    std::vector<std::string> names;
    for (const auto& [location, file] : mapped_) names.push_back(location);
    return names;
}

void ExternalDataFiles::read(const std::string& tensor, const std::string& location, uint64_t offset,
                             std::optional<uint64_t> length, uint64_t size,
                             const std::function<void(const uint8_t*)>& take) {
    const std::string keeps = "tensor '" + tensor + "' keeps its data in \"" + location + "\"";
    if (!staysInside(location)) refuse(keeps + ", which is not a plain relative path inside the graph's folder");
    const fs::path file = folder_ / location;
    // operator[] inserts an empty entry on first use; it is filled only if the file opens.
    auto& mapped = mapped_[location];
    if (!mapped) {
        try {
            mapped = platform::MappedFile::open(file);
        } catch (const std::exception& error) {
            // A failed open removes the empty entry, so locations never lists it and a later read
            // tries again.
            mapped_.erase(location);
            refuse(keeps + ", which cannot be read (" + file.string() + "): " + error.what());
        }
    }
    const uint64_t fileSize = mapped->size();
    if (length && *length != size)
        refuse(keeps + " with a length of " + std::to_string(*length) + " bytes where its shape needs " +
               std::to_string(size) + " (" + file.string() + ")");
    // Avoids offset + size, which could wrap: with a 100-byte file, offset 90 and size 20 fail
    // because 20 > 100 - 90.
    if (offset > fileSize || size > fileSize - offset)
        refuse(keeps + " from byte " + std::to_string(offset) + " for " + std::to_string(size) +
               " bytes, past the file's end at byte " + std::to_string(fileSize) + " (" + file.string() + ")");
    const uint8_t* from = mapped->data() + offset;
    // take gets the bytes before their pages are released below.
    take(from);
    if (size == 0) return;
    // The copied pages leave this process's memory (the system keeps them
    // cached), so a large file is not held twice while the graph loads.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, so only whole pages are dropped: with 4096-byte pages,
    // bytes 5000 to 15000 release 8192 to 12288.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(from) + size) & ~(page - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace onnxgraph
