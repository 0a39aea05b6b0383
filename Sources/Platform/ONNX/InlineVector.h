/*
 * Storage is either the in-object array `local_` or a heap array, and `data_` points at whichever
 * is live; the test `data_ == local_` is how the destructor, copies and moves decide whether there
 * is a block to free or steal. Growth goes through `grow`, which allocates a fresh block and frees
 * any old heap one. Once on the heap, an object stays there until it is moved from, which hands
 * its block over and leaves it empty with local storage again.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace onnxgraph {

// A vector of trivially copyable values that keeps up to `Inline` of them in
// the object itself and goes to the heap only beyond that. Shapes, strides
// and axis lists are made and dropped by every kernel call; with this they
// cost no allocation. The interface is the part of std::vector the
// interpreter uses, and it converts to and from std::vector both ways.
template <class T, size_t Inline>
class InlineVector {
    // The byte copy in `copyLocal`, `std::copy` into raw storage and `delete[]` with no
    // per-element teardown all rely on this.
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    InlineVector() = default;
    // Elements are value-initialized, `T{}`, through `resize`.
    explicit InlineVector(size_t count) { resize(count); }
    InlineVector(size_t count, const T& value) { assign(count, value); }
    InlineVector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    // The `iterator_category` default argument drops this overload for two integers, so
    // `InlineVector(3, 5)` takes the count-and-value constructor.
    template <class Iterator, class = typename std::iterator_traits<Iterator>::iterator_category>
    InlineVector(Iterator first, Iterator last) {
        assign(first, last);
    }
    InlineVector(const std::vector<T>& values) { assign(values.begin(), values.end()); }
    InlineVector(const InlineVector& other) { copyFrom(other); }
    InlineVector(InlineVector&& other) noexcept { take(other); }
    // Only a heap block is freed; the inline array goes with the object.
    ~InlineVector() {
        if (data_ != local_) delete[] data_;
    }

    InlineVector& operator=(const InlineVector& other) {
        if (this != &other) copyFrom(other);
        return *this;
    }
    InlineVector& operator=(InlineVector&& other) noexcept {
        if (this == &other) return *this;
        // A heap capacity always exceeds `Inline` (`grow` runs only past the current capacity), so
        // `other.size_` values fit whether this object is local or on the heap, and it keeps its
        // own block.
        if (other.data_ == other.local_) {  // fits in this one's storage, whatever it is
            if (data_ == local_)
                copyLocal(other);
            else
                std::copy_n(other.data_, other.size_, data_);
            size_ = other.size_;
        } else {
            // Heap source: its block is taken and it is pointed back at its own inline array.
            if (data_ != local_) delete[] data_;
            data_ = other.data_;
            capacity_ = other.capacity_;
            size_ = other.size_;
            other.data_ = other.local_;
            other.capacity_ = Inline;
        }
        // In both branches the source ends empty.
        other.size_ = 0;
        return *this;
    }
    InlineVector& operator=(std::initializer_list<T> values) {
        assign(values.begin(), values.end());
        return *this;
    }
    InlineVector& operator=(const std::vector<T>& values) {
        assign(values.begin(), values.end());
        return *this;
    }

    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

    template <class Iterator, class = typename std::iterator_traits<Iterator>::iterator_category>
    void assign(Iterator first, Iterator last) {
        // Forward iterators give the count up front, so storage is sized once and old contents
        // need not be kept; single-pass iterators are pushed one at a time after `clear`.
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<Iterator>::iterator_category>) {
            const auto count = static_cast<size_t>(std::distance(first, last));
            // When the count fits, the current storage is reused, a heap block included.
            if (count > capacity_) grow(count, false);
            std::copy(first, last, data_);
            size_ = count;
        } else {
            clear();
            for (; first != last; ++first) push_back(*first);
        }
    }
    void assign(size_t count, const T& value) {
        // `grow(count, false)` may free the block `value` lives in, so it is read first.
        const T copy = value;  // `value` may live in this vector
        if (count > capacity_) grow(count, false);
        std::fill_n(data_, count, copy);
        size_ = count;
    }
    void assign(std::initializer_list<T> values) { assign(values.begin(), values.end()); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    iterator begin() { return data_; }
    iterator end() { return data_ + size_; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }
    const_iterator cbegin() const { return data_; }
    const_iterator cend() const { return data_ + size_; }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    T& operator[](size_t index) { return data_[index]; }
    const T& operator[](size_t index) const { return data_[index]; }
    // Unlike `operator[]`, the index is checked against `size_`, not capacity.
    T& at(size_t index) {
        if (index >= size_) throw std::out_of_range("InlineVector index out of range");
        return data_[index];
    }
    const T& at(size_t index) const {
        if (index >= size_) throw std::out_of_range("InlineVector index out of range");
        return data_[index];
    }
    // `front` and `back` require a non-empty vector.
    T& front() { return data_[0]; }
    const T& front() const { return data_[0]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    // Keeps the elements and allocates exactly `count`, without the doubling of `resize`.
    void reserve(size_t count) {
        if (count > capacity_) grow(count, true);
    }
    // Capacity and any heap block stay.
    void clear() { size_ = 0; }
    void resize(size_t count) { resize(count, T{}); }
    void resize(size_t count, const T& value) {
        const T copy = value;  // `value` may live in this vector
        // Growth at least doubles: with `Inline` 4, `resize(5)` gives capacity 8, while
        // `resize(20)` gives exactly 20.
        if (count > capacity_) grow(std::max(count, 2 * capacity_), true);
        // Only the new tail is filled; shrinking just lowers `size_`.
        if (count > size_) std::fill(data_ + size_, data_ + count, copy);
        size_ = count;
    }
    void push_back(const T& value) {
        // Full: capacity doubles, and `value` is copied first since it may lie in the block `grow`
        // frees.
        if (size_ == capacity_) {
            const T copy = value;  // `value` may live in this vector
            grow(2 * capacity_, true);
            data_[size_++] = copy;
            return;
        }
        data_[size_++] = value;
    }
    template <class... Arguments>
    T& emplace_back(Arguments&&... arguments) {
        // The element is built as a temporary and then copied in by `push_back`.
        push_back(T(std::forward<Arguments>(arguments)...));
        return back();
    }
    // Requires a non-empty vector.
    void pop_back() { --size_; }

    iterator insert(const_iterator position, const T& value) { return insert(position, size_t(1), value); }
    iterator insert(const_iterator position, size_t count, const T& value) {
        const T copy = value;
        // `makeGap` may reallocate, which would leave `position` dangling, so it turns it into an
        // index before growing.
        const size_t at = makeGap(position, count);
        std::fill_n(data_ + at, count, copy);
        return data_ + at;
    }
    template <class Iterator, class = typename std::iterator_traits<Iterator>::iterator_category>
    iterator insert(const_iterator position, Iterator first, Iterator last) {
        // Copying the range out first keeps it intact while `makeGap` shifts or reallocates this
        // vector.
        const InlineVector values(first, last);  // the range may lie in this vector
        const size_t at = makeGap(position, values.size());
        std::copy(values.begin(), values.end(), data_ + at);
        return data_ + at;
    }
    iterator insert(const_iterator position, std::initializer_list<T> values) {
        return insert(position, values.begin(), values.end());
    }
    iterator erase(const_iterator position) { return erase(position, position + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        const auto from = static_cast<size_t>(first - data_), to = static_cast<size_t>(last - data_);
        // A forward copy is right here because the destination lies before the source.
        std::copy(data_ + to, data_ + size_, data_ + from);
        size_ -= to - from;
        return data_ + from;
    }
    // `std::swap` goes through the move constructor and move assignment, both `noexcept`.
    void swap(InlineVector& other) noexcept { std::swap(*this, other); }

    friend bool operator==(const InlineVector& a, const InlineVector& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator!=(const InlineVector& a, const InlineVector& b) { return !(a == b); }
    // Lexicographic order; a prefix sorts before the longer vector.
    friend bool operator<(const InlineVector& a, const InlineVector& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // `keep` copies the first `size_` elements; callers that overwrite everything pass false. The
    // new block holds exactly `count`.
    void grow(size_t count, bool keep) {
        auto* bigger = new T[count];
        if (keep) std::copy_n(data_, size_, bigger);
        if (data_ != local_) delete[] data_;
        data_ = bigger;
        capacity_ = count;
    }
    // Opens `count` places at `position`, returning its index.
    size_t makeGap(const_iterator position, size_t count) {
        const auto at = static_cast<size_t>(position - data_);
        if (size_ + count > capacity_) grow(std::max(size_ + count, 2 * capacity_), true);
        // The ranges overlap with the destination further right, hence `copy_backward`: with size
        // 3 and a gap of 2 at index 1, elements 1 and 2 move to 3 and 4.
        std::copy_backward(data_ + at, data_ + size_, data_ + size_ + count);
        size_ += count;
        return at;
    }
    // Both held in the objects: the whole array in one copy of a fixed size
    // (a few vector moves), cheaper for the few values shapes hold than a
    // copy of exactly `size_` of them.
    void copyLocal(const InlineVector& other) { std::memcpy(local_, other.local_, sizeof local_); }
    // Both inline: one fixed-size copy. Otherwise `assign` reuses this object's storage when it is
    // large enough.
    void copyFrom(const InlineVector& other) {
        if (data_ == local_ && other.data_ == other.local_) {
            copyLocal(other);
            size_ = other.size_;
            return;
        }
        assign(other.begin(), other.end());
    }
    // Only the move constructor calls this, on a fresh object whose `data_` is still `local_`, so
    // there is no block to free.
    void take(InlineVector& other) {
        if (other.data_ == other.local_) {
            copyLocal(other);
        } else {
            data_ = other.data_;
            capacity_ = other.capacity_;
            other.data_ = other.local_;
            other.capacity_ = Inline;
        }
        size_ = other.size_;
        other.size_ = 0;
    }

    // Pointing at `local_` before it is filled is fine: only its address is taken.
    T* data_ = local_;
    size_t size_ = 0;
    // Equals `Inline` whenever `data_` is `local_`.
    size_t capacity_ = Inline;
    T local_[Inline];
};

}  // namespace onnxgraph
