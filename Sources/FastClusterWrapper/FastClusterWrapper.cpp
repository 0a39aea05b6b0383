/*
 * Builds a centroid-linkage clustering of n points through a C entry point that checks its
 * arguments, runs CentroidLinkage and turns its exceptions into status codes. Each active node
 * except the lowest keeps as its candidate its nearest active node of lower id, and BinaryMinHeap
 * orders nodes by that candidate distance. Each step takes the minimum and recomputes stale
 * candidates until the minimum's candidate is still active. It then merges the pair into a new
 * node whose id is above all others. ActiveNodes tells which ids are live, ActiveRows keeps their
 * coordinates in the kernel's block layout, and the recorded merges become the output rows.
 */
#include "FastClusterWrapper/FastClusterWrapper.h"

#include "FastClusterWrapper/Detail/BlockDistances.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Id = uint32_t;  // below 2^32: n < 2^31 gives at most 2n - 1 ids

// Thrown by findCandidate when a distance is NaN and caught only at the C entry point, which
// returns a status for it.
struct NanDistance {};

// Node ids ordered by their candidate distance (a lower bound of the distance
// to their nearest active node of lower id). Equal values never swap, so ties
// keep the existing order.
class BinaryMinHeap {
public:
    // Ids 1...count at positions 0...count-1, then heapified; `values` is indexed by id.
    BinaryMinHeap(double* values, size_t count, size_t idCount)
        : values_(values), idAt_(count), positionOf_(idCount), size_(count) {
        // Id 0 is left out: it has no lower id, so it never has a candidate.
        for (size_t position = 0; position < count; ++position) {
            idAt_[position] = static_cast<Id>(position + 1);
            positionOf_[position + 1] = position;
        }
        for (size_t position = size_ / 2; position-- > 0;) siftDown(position);
    }

    Id minimum() const { return idAt_[0]; }

    // The value of `id` grew to `value`.
    void raise(Id id, double value) {
        values_[id] = value;
        siftDown(positionOf_[id]);
    }

    void remove(Id id) {
        const size_t position = positionOf_[id];
        --size_;
        // Otherwise the last entry fills the hole and moves up if it is no larger than the removed
        // value, else down.
        if (position == size_) return;  // it was the last entry
        const Id moved = idAt_[size_];
        place(moved, position);
        if (values_[moved] <= values_[id])
            siftUp(position);
        else
            siftDown(position);
    }

    // `replacement` takes the place of `id` with `value`.
    void replace(Id id, Id replacement, double value) {
        const size_t position = positionOf_[id];
        place(replacement, position);
        values_[replacement] = value;
        if (value <= values_[id])
            siftUp(position);
        else
            siftDown(position);
    }

private:
    double valueAt(size_t position) const { return values_[idAt_[position]]; }

    void place(Id id, size_t position) {
        idAt_[position] = id;
        positionOf_[id] = position;
    }

    void swap(size_t a, size_t b) {
        std::swap(idAt_[a], idAt_[b]);
        positionOf_[idAt_[a]] = a;
        positionOf_[idAt_[b]] = b;
    }

    void siftDown(size_t position) {
        for (size_t child; (child = 2 * position + 1) < size_; position = child) {
            // When the left child is not smaller than the parent, only a smaller right child
            // swaps, and it is then the least of the three; otherwise the right child replaces the
            // left only if it is smaller still.
            if (!(valueAt(child) < valueAt(position))) {
                ++child;
                if (child >= size_ || !(valueAt(child) < valueAt(position))) return;
            } else if (child + 1 < size_ && valueAt(child + 1) < valueAt(child)) {
                ++child;
            }
            swap(position, child);
        }
    }

    void siftUp(size_t position) {
        while (position > 0) {
            const size_t parent = (position - 1) / 2;
            if (!(valueAt(position) < valueAt(parent))) return;
            swap(position, parent);
            position = parent;
        }
    }

    double* values_;
    std::vector<Id> idAt_;
    std::vector<size_t> positionOf_;
    size_t size_;
};

// The nodes not yet merged away, chained in increasing id. An unlinked node
// has successor 0; the last id's successor is the id count, never 0.
class ActiveNodes {
public:
    // Every id starts linked, including those of merged nodes not yet made, which sit after every
    // existing id.
    explicit ActiveNodes(size_t idCount) : successor_(idCount), predecessor_(idCount) {
        for (size_t id = 0; id < idCount; ++id) {
            successor_[id] = static_cast<Id>(id + 1);
            predecessor_[id] = id == 0 ? 0 : static_cast<Id>(id - 1);
        }
    }

    Id first() const { return first_; }
    Id next(Id id) const { return successor_[id]; }
    bool isActive(Id id) const { return successor_[id] != 0; }

    void unlink(Id id) {
        if (id == first_) {
            first_ = successor_[id];
        } else {
            successor_[predecessor_[id]] = successor_[id];
            // The last id's successor equals the id count, outside the array, so there is no
            // predecessor entry to update.
            if (successor_[id] < predecessor_.size()) predecessor_[successor_[id]] = predecessor_[id];
        }
        successor_[id] = 0;
    }

private:
    std::vector<Id> successor_;
    std::vector<Id> predecessor_;
    Id first_ = 0;
};

// The rows of the active nodes, packed eight to a block for the distance
// kernel. Slots are not in id order once nodes leave (the last slot fills the
// hole), so scans break ties by id themselves.
class ActiveRows {
public:
    // Capacity is rounded up to whole blocks: n = 10 with d = 3 gives 2 blocks, 48 doubles.
    ActiveRows(size_t capacity, size_t d, size_t idCount)
        : d_(d),
          values_((capacity + fastcluster::kBlockRows - 1) / fastcluster::kBlockRows * fastcluster::kBlockRows * d),
          ids_(capacity),
          slotOf_(idCount) {}

    size_t count() const { return count_; }
    size_t blockCount(size_t slots) const { return (slots + fastcluster::kBlockRows - 1) / fastcluster::kBlockRows; }
    const double* blocks() const { return values_.data(); }
    Id id(size_t slot) const { return ids_[slot]; }

    void add(Id id, const double* row) {
        const size_t slot = count_++;
        place(id, slot);
        double* start = slotStart(slot);
        for (size_t k = 0; k < d_; ++k) start[k * fastcluster::kBlockRows] = row[k];
    }

    void remove(Id id) {
        const size_t slot = slotOf_[id];
        const size_t last = --count_;
        // Otherwise the last slot's row and id move into the hole, keeping slots 0...count-1
        // filled.
        if (slot == last) return;
        const double* from = slotStart(last);
        double* to = slotStart(slot);
        for (size_t k = 0; k < d_; ++k) to[k * fastcluster::kBlockRows] = from[k * fastcluster::kBlockRows];
        place(ids_[last], slot);
    }

private:
    double* slotStart(size_t slot) {
        // Block start plus lane: with d = 3, slot 10 is block 1 at offset 24, lane 2, so offset
        // 26.
        return values_.data() + slot / fastcluster::kBlockRows * fastcluster::kBlockRows * d_ +
               slot % fastcluster::kBlockRows;
    }
    void place(Id id, size_t slot) {
        ids_[slot] = id;
        slotOf_[id] = slot;
    }

    size_t d_;
    std::vector<double> values_;
    std::vector<Id> ids_;
    std::vector<size_t> slotOf_;
    size_t count_ = 0;
};

struct Merge {
    Id a;
    Id b;
    double squaredDistance;
};

class CentroidLinkage {
public:
    // Ids 0...n-1 are the points and n...2n-2 the merged nodes, so per-id arrays have 2n - 1
    // entries and the centroid of id t sits at row t - n.
    CentroidLinkage(const double* points, size_t n, size_t d)
        : points_(points),
          n_(n),
          d_(d),
          centroids_((n - 1) * d),
          members_(2 * n - 1, 1),
          candidate_(2 * n - 1, 0),
          candidateDistance_(2 * n - 1, 0.0),
          active_(2 * n - 1),
          rows_(n, d, 2 * n - 1),
          kernel_(fastcluster::blockDistancesKernel()),
          distances_(kScanBlocks * fastcluster::kBlockRows) {
        merges_.reserve(n - 1);
        for (Id i = 0; i < n; ++i) rows_.add(i, row(i));
    }

    void run(double* output) {
        // Node i looks only at lower ids, so each pair's distance is held once, by its higher id.
        for (Id i = 1; i < n_; ++i) findCandidate(i, i);
        BinaryMinHeap heap(candidateDistance_.data(), n_ - 1, 2 * n_ - 1);
        for (size_t step = 0; step + 1 < n_; ++step) {
            const Id t = static_cast<Id>(n_ + step);
            Id a = heap.minimum();
            // A candidate merged away leaves a stale lower bound; recomputing among the remaining
            // lower ids can only raise it, since that set only shrinks while new nodes get higher
            // ids.
            while (!active_.isActive(candidate_[a])) {
                findCandidate(a, a);
                heap.raise(a, candidateDistance_[a]);
                a = heap.minimum();
            }
            const Id b = candidate_[a];
            active_.unlink(a);
            active_.unlink(b);
            rows_.remove(a);
            rows_.remove(b);
            merges_.push_back({a, b, candidateDistance_[a]});
            // The last merge needs no centroid, candidate or heap update, as nothing is left to
            // merge with the new node.
            if (step + 2 < n_) {
                mergeCentroids(a, b, t);
                findCandidate(t, t);
                rows_.add(t, row(t));
                // The heap holds every existing active node except the lowest. If b was the
                // lowest, the node that is now lowest has no lower node, so it leaves the heap;
                // otherwise b leaves.
                heap.remove(b < active_.first() ? active_.first() : b);
                heap.replace(a, t, candidateDistance_[t]);
            }
        }
        write(output);
    }

private:
    static constexpr size_t kScanBlocks = 64;

    const double* row(Id id) const { return id < n_ ? points_ + size_t{id} * d_ : centroids_.data() + (id - n_) * d_; }

    // The nearest active node below `limit` to `id`; equal distances go to the
    // lowest id (the earliest in the active list).
    void findCandidate(Id id, Id limit) {
        double best = INFINITY;
        Id bestId = 0;
        const double* x = row(id);
        // Before the first merge the slots are the ids, so only the blocks below `limit` are needed.
        const size_t slots = merges_.empty() ? std::min<size_t>(limit, rows_.count()) : rows_.count();
        const size_t blocks = rows_.blockCount(slots);
        // Scanned in chunks of up to 64 blocks, the size of distances_: 1000 slots make 125
        // blocks, handled as 64 then 61.
        for (size_t first = 0; first < blocks; first += kScanBlocks) {
            const size_t count = std::min(kScanBlocks, blocks - first);
            kernel_(x, rows_.blocks() + first * fastcluster::kBlockRows * d_, count, d_, distances_.data());
            const size_t firstSlot = first * fastcluster::kBlockRows;
            // Lanes past the last slot in the final block are computed but never read.
            const size_t endSlot = std::min(slots, firstSlot + count * fastcluster::kBlockRows);
            for (size_t slot = firstSlot; slot < endSlot; ++slot) {
                const Id other = rows_.id(slot);
                // After merges, slots are out of id order, so ids at or above limit are filtered
                // here.
                if (other >= limit) continue;
                const double distance = distances_[slot - firstSlot];
                if (std::isnan(distance)) throw NanDistance{};
                if (distance < best || (distance == best && other < bestId)) {
                    best = distance;
                    bestId = other;
                }
            }
        }
        candidate_[id] = bestId;
        candidateDistance_[id] = best;
    }

    void mergeCentroids(Id a, Id b, Id t) {
        const double ma = members_[a];
        const double mb = members_[b];
        const double total = ma + mb;
        const double* ca = row(a);
        const double* cb = row(b);
        double* ct = centroids_.data() + (t - n_) * d_;
        // Weighted mean of the two centroids: a point (size 1) at 0 and a node of size 3 at 4 give
        // (0 + 12) / 4 = 3.
        for (size_t k = 0; k < d_; ++k) ct[k] = std::fma(ca[k], ma, cb[k] * mb) / total;
        members_[t] = members_[a] + members_[b];
    }

    void write(double* output) const {
        for (size_t s = 0; s < merges_.size(); ++s) {
            const Merge& merge = merges_[s];
            // A node made by merge k has its size in output row k, which is written before any
            // merge that uses that node.
            const auto size = [&](Id id) { return id < n_ ? 1.0 : output[4 * (id - n_) + 3]; };
            double* rowOut = output + 4 * s;
            rowOut[0] = std::min(merge.a, merge.b);
            rowOut[1] = std::max(merge.a, merge.b);
            rowOut[2] = std::sqrt(merge.squaredDistance);
            rowOut[3] = size(merge.a) + size(merge.b);
        }
    }

    const double* points_;
    size_t n_;
    size_t d_;
    std::vector<double> centroids_;
    std::vector<uint32_t> members_;
    std::vector<Id> candidate_;
    std::vector<double> candidateDistance_;
    ActiveNodes active_;
    ActiveRows rows_;
    fastcluster::BlockDistancesKernel kernel_;
    std::vector<double> distances_;
    std::vector<Merge> merges_;
};

}  // namespace

extern "C" int32_t fastcluster_compute_centroid_linkage(const double* points, size_t n, size_t d, double* output,
                                                        size_t outputLength) noexcept {
    // Sizes below 2^31 keep every id below 2^32 and make 4(n - 1) fit.
    constexpr size_t kSizeLimit = size_t{1} << 31;
    if (points == nullptr || output == nullptr) return FASTCLUSTER_INVALID_ARGUMENT;
    // Checked before d, so zero points succeed with any d; n - 1 below is computed only for n >=
    // 1.
    if (n == 0) return FASTCLUSTER_SUCCESS;
    if (d == 0) return FASTCLUSTER_INVALID_ARGUMENT;
    if (n >= kSizeLimit || d >= kSizeLimit) return FASTCLUSTER_SIZE_LIMIT;
    if (outputLength < 4 * (n - 1)) return FASTCLUSTER_OUTPUT_TOO_SHORT;
    if (n == 1) return FASTCLUSTER_SUCCESS;
    try {
        // Every exception from the run maps to a status, so none crosses the noexcept C boundary;
        // a length_error from sizing a vector counts as out of memory.
        CentroidLinkage(points, n, d).run(output);
        return FASTCLUSTER_SUCCESS;
    } catch (const NanDistance&) {
        return FASTCLUSTER_NAN_DISTANCE;
    } catch (const std::bad_alloc&) {
        return FASTCLUSTER_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        return FASTCLUSTER_OUT_OF_MEMORY;
    } catch (...) {
        return FASTCLUSTER_UNKNOWN_FAILURE;
    }
}
