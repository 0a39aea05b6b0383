#pragma once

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
