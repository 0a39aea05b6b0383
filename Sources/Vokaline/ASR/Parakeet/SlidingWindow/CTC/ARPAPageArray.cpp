/*
 * Owns one private anonymous mapping: reserve maps it on first use and later grows it with mremap,
 * which may move it, rounding each size up to whole pages; the destructor unmaps it. Copies map
 * pages of their own and copy every byte, while moves hand the mapping over or swap it.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/ARPAPageArray.h"

#include "Platform/HugePages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace vokaline {

namespace {

size_t pageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

ARPAPages::~ARPAPages() {
    if (data_) ::munmap(data_, capacity_);
}

ARPAPages::ARPAPages(const ARPAPages& other) {
    reserve(other.capacity_);
    if (other.capacity_ > 0) std::memcpy(data_, other.data_, other.capacity_);
}

ARPAPages& ARPAPages::operator=(const ARPAPages& other) {
    // Copies into a temporary, then move-assigns it; the swap leaves the old pages to the
    // temporary's destructor.
    if (this != &other) *this = ARPAPages(other);
    return *this;
}

ARPAPages::ARPAPages(ARPAPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

ARPAPages& ARPAPages::operator=(ARPAPages&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return *this;
}

void ARPAPages::reserve(size_t bytes) {
    if (bytes <= capacity_) return;
    const size_t page = pageSize();
    if (bytes > SIZE_MAX - page) throw std::bad_alloc();
    // With 4096-byte pages, 5000 bytes round up to 8192.
    const size_t rounded = (bytes + page - 1) / page * page;
    void* pages = data_ ? ::mremap(data_, capacity_, rounded, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    platform::preferHugePages(pages, rounded);
    data_ = pages;
    capacity_ = rounded;
}

}  // namespace vokaline
