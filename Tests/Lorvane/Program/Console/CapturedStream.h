#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lorvane::testing {

// A stream in memory standing in for standard output or error.
class CapturedStream {
public:
    CapturedStream() : stream_(::open_memstream(&buffer_, &size_)) {}
    ~CapturedStream() {
        std::fclose(stream_);
        std::free(buffer_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::FILE* stream() const { return stream_; }
    // Everything written so far.
    std::string text() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_;
};

}  // namespace lorvane::testing
