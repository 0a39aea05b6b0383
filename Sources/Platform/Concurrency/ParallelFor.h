#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

// Data-parallel loops on the task pool:
//
//     platform::parallelFor(0, count, 4096, [&](std::size_t first, std::size_t last) {
//         for (std::size_t i = first; i < last; ++i) out[i] = a[i] + b[i];
//     });
//
// The range [begin, end) is handed out in blocks of at least `grain` indices
// (a grain of 0 counts as 1), large ones first and smaller ones as the range
// runs out (PieceCounter), so a thread that starts late or runs slowly leaves
// its share to the others; the body gets one block at a time, on pool
// workers and on the calling thread, and the call returns when every block is
// done. A range shorter than two grains runs inline with no hand-off at all;
// end <= begin runs nothing. The first exception a block throws reaches the
// caller once the blocks already started have ended, and no new block starts
// after it. Safe to call from inside a pool worker or another loop's body:
// the caller runs the blocks nobody has taken instead of waiting for them.
namespace platform {

class TaskPool;

namespace detail {

// A borrowed view of the caller's body, so the hand-off allocates nothing for it.
struct BlockBody {
    void* context;
    void (*call)(void* context, std::size_t first, std::size_t last);
};

// A null pool is the shared one. At most `maxThreads` threads, the caller
// included, take part (0: as many as the pool has, plus the caller).
void runParallelFor(TaskPool* pool, std::size_t begin, std::size_t end, std::size_t grain, BlockBody body,
                    std::size_t maxThreads = 0);

template <typename Body>
void parallelFor(TaskPool* pool, std::size_t begin, std::size_t end, std::size_t grain, Body& body,
                 std::size_t maxThreads = 0) {
    if (end <= begin) return;
    if (grain == 0) grain = 1;
    if ((end - begin) / 2 < grain) {
        body(begin, end);
        return;
    }
    runParallelFor(
        pool, begin, end, grain,
        {const_cast<void*>(static_cast<const void*>(&body)),
         [](void* context, std::size_t first, std::size_t last) { (*static_cast<Body*>(context))(first, last); }},
        maxThreads);
}

}  // namespace detail

// On the shared pool.
template <typename Body>
void parallelFor(std::size_t begin, std::size_t end, std::size_t grain, Body&& body) {
    detail::parallelFor(nullptr, begin, end, grain, body);
}

// On the shared pool with at most `maxThreads` threads busy at once, the
// caller included; the blocks still outnumber them, so a thread that falls
// behind leaves its share to the others.
template <typename Body>
void parallelForWithin(std::size_t maxThreads, std::size_t begin, std::size_t end, std::size_t grain, Body&& body) {
    detail::parallelFor(nullptr, begin, end, grain, body, maxThreads);
}

// On a pool of the caller's.
template <typename Body>
void parallelFor(TaskPool& pool, std::size_t begin, std::size_t end, std::size_t grain, Body&& body) {
    detail::parallelFor(&pool, begin, end, grain, body);
}

}  // namespace platform
