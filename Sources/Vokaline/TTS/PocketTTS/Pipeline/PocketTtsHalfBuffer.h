#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace vokaline {

// A fixed number of half precision bit patterns, zero when made. The zeros come
// from the allocator (calloc) rather than a pass over the memory, so a large
// buffer of which only the start is written never touches, and never faults in,
// the pages of its zero tail; a cache of 512 rows holding a voice of a hundred
// costs the rows it holds.
class PocketTtsHalfBuffer {
public:
    using value_type = std::uint16_t;
    using iterator = std::uint16_t*;
    using const_iterator = const std::uint16_t*;

    PocketTtsHalfBuffer() = default;
    explicit PocketTtsHalfBuffer(std::size_t count) : values_(zeroed(count)), size_(count) {}
    PocketTtsHalfBuffer(const PocketTtsHalfBuffer& other) : PocketTtsHalfBuffer(other.size_) {
        if (size_ > 0) std::memcpy(values_.get(), other.values_.get(), size_ * sizeof(std::uint16_t));
    }
    PocketTtsHalfBuffer(PocketTtsHalfBuffer&& other) noexcept
        : values_(std::move(other.values_)), size_(std::exchange(other.size_, 0)) {}
    PocketTtsHalfBuffer& operator=(const PocketTtsHalfBuffer& other) {
        if (this != &other) *this = PocketTtsHalfBuffer(other);
        return *this;
    }
    PocketTtsHalfBuffer& operator=(PocketTtsHalfBuffer&& other) noexcept {
        values_ = std::move(other.values_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    // A buffer holding the first `count` values of `source`. Blocks of zeros
    // are not copied, so a copy of a cache whose tail rows are empty leaves
    // the pages of that tail untouched, as a fresh buffer has them.
    static PocketTtsHalfBuffer copyOf(const std::uint16_t* source, std::size_t count) {
        PocketTtsHalfBuffer copy(count);
        constexpr std::size_t block = 2048;  // values: one page
        for (std::size_t start = 0; start < count; start += block) {
            const std::size_t length = std::min(block, count - start);
            if (!allZero(source + start, length))
                std::memcpy(copy.data() + start, source + start, length * sizeof(std::uint16_t));
        }
        return copy;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::uint16_t* data() noexcept { return values_.get(); }
    const std::uint16_t* data() const noexcept { return values_.get(); }
    std::uint16_t& operator[](std::size_t index) noexcept { return values_[index]; }
    std::uint16_t operator[](std::size_t index) const noexcept { return values_[index]; }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }

    friend bool operator==(const PocketTtsHalfBuffer& a, const PocketTtsHalfBuffer& b) noexcept {
        return a.size_ == b.size_ &&
               (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_ * sizeof(std::uint16_t)) == 0);
    }

private:
    struct Release {
        void operator()(std::uint16_t* values) const noexcept { std::free(values); }
    };
    using Storage = std::unique_ptr<std::uint16_t[], Release>;

    // Every value equals the first, which is zero (the library's vectorised compare does the pass).
    static bool allZero(const std::uint16_t* values, std::size_t count) {
        return values[0] == 0 && std::memcmp(values, values + 1, (count - 1) * sizeof(std::uint16_t)) == 0;
    }

    static Storage zeroed(std::size_t count) {
        if (count == 0) return nullptr;
        auto* values = static_cast<std::uint16_t*>(std::calloc(count, sizeof(std::uint16_t)));
        if (!values) throw std::bad_alloc();
        return Storage(values);
    }

    Storage values_;
    std::size_t size_ = 0;
};

}  // namespace vokaline
