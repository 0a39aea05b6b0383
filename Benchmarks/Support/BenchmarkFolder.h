#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace lorvane::benchmarks {

// A new folder of the benchmark's own under the temporary directory
// ("<prefix>-XXXXXX"), removed with everything in it when this goes.
class BenchmarkFolder {
public:
    explicit BenchmarkFolder(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~BenchmarkFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    BenchmarkFolder(const BenchmarkFolder&) = delete;
    BenchmarkFolder& operator=(const BenchmarkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace lorvane::benchmarks
