#pragma once

// Tensors whose bytes lie in files beside the graph file ("external data"):
// each names its file by a path relative to the graph file's folder, with an
// offset and a length in it. Private to the interpreter.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class MappedFile;
}

namespace onnxgraph {

class ExternalDataFiles {
public:
    // Files are looked up in `folder`, the graph file's own.
    explicit ExternalDataFiles(std::filesystem::path folder);
    ~ExternalDataFiles();

    // Hands `take` the `size` bytes tensor `tensor` keeps in file `location`
    // at `offset` (its declared `length`, when it gives one, must equal
    // `size`), once they are known to be there: nothing is allocated for a
    // tensor before its file is found long enough. The file is mapped once
    // per load and read in place. Throws GraphError externalData naming the
    // tensor and the file: a location that is not a plain relative path
    // inside the folder, a file that is missing or not a regular file, a
    // range past the file's end.
    void read(const std::string& tensor, const std::string& location, uint64_t offset, std::optional<uint64_t> length,
              uint64_t size, const std::function<void(const uint8_t*)>& take);

    // The locations read so far, as the tensors name them.
    std::vector<std::string> locations() const;

    ExternalDataFiles(const ExternalDataFiles&) = delete;
    ExternalDataFiles& operator=(const ExternalDataFiles&) = delete;

private:
    std::filesystem::path folder_;
    std::map<std::string, std::shared_ptr<const platform::MappedFile>> mapped_;
};

}  // namespace onnxgraph
