#pragma once

#include <cstddef>
#include <type_traits>

namespace vokaline {

// The bytes behind the language model's arrays: anonymous pages of their own,
// zero when first touched, on transparent huge pages where the system offers
// them on request (a model of a few hundred megabytes would otherwise take
// tens of thousands of page faults). Growing remaps the pages instead of
// copying them, and freeing gives them back to the system at once.
class ARPAPages {
public:
    ARPAPages() = default;
    ~ARPAPages();
    ARPAPages(const ARPAPages& other);
    ARPAPages& operator=(const ARPAPages& other);
    ARPAPages(ARPAPages&& other) noexcept;
    ARPAPages& operator=(ARPAPages&& other) noexcept;

    // Room for at least `bytes`, the bytes held kept and the new ones zero.
    // Throws std::bad_alloc.
    void reserve(size_t bytes);
    void* data() const { return data_; }
    size_t capacity() const { return capacity_; }

private:
    void* data_ = nullptr;
    size_t capacity_ = 0;
};

// A growable array of plain values on ARPAPages; new elements are zero bytes.
template <class T>
class ARPAPageArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Grows or shrinks to `count` elements; elements added are zero bytes.
    void resize(size_t count) {
        if (count > pages_.capacity() / sizeof(T)) pages_.reserve(grownBytes(count));
        if (count < size_) clearFrom(count);
        size_ = count;
    }
    void push_back(const T& value) {
        resize(size_ + 1);
        data()[size_ - 1] = value;
    }
    T* data() { return static_cast<T*>(pages_.data()); }
    const T* data() const { return static_cast<const T*>(pages_.data()); }
    T& operator[](size_t index) { return data()[index]; }
    const T& operator[](size_t index) const { return data()[index]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    // Doubling, so that n pushes remap O(log n) times.
    size_t grownBytes(size_t count) const {
        const size_t doubled = 2 * pages_.capacity();
        return doubled / sizeof(T) >= count ? doubled : count * sizeof(T);
    }
    // Elements dropped are zeroed, so that growing again finds zeros.
    void clearFrom(size_t index) {
        for (size_t i = index; i < size_; ++i) data()[i] = T{};
    }

    ARPAPages pages_;
    size_t size_ = 0;
};

}  // namespace vokaline
