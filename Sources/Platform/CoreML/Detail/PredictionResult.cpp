#include "Platform/CoreML/Detail/PredictionResult.h"

#include "Platform/CoreML/Detail/ModelMetadata.h"
#include "Platform/CoreML/Detail/ZeroedArray.h"

#include <algorithm>
#include <new>

namespace coreml {

namespace {

// Places a lease's control block in its result's slot (or, should it not
// fit, on the heap); the slot is free again once the block is gone. Every
// copy holds the slot: the block is freed through a copy of the allocator
// kept outside it, so the slot outlives its block even when the lease held
// the last reference to the result.
template <class T>
struct LeaseAllocator {
    using value_type = T;
    std::shared_ptr<PredictionResult::LeaseSlot> slot;

    explicit LeaseAllocator(std::shared_ptr<PredictionResult::LeaseSlot> s) : slot(std::move(s)) {}
    template <class U>
    LeaseAllocator(const LeaseAllocator<U>& other) : slot(other.slot) {}

    T* allocate(size_t n) {
        if (n * sizeof(T) <= sizeof(slot->bytes) && alignof(T) <= alignof(std::max_align_t)) {
            slot->busy.store(true, std::memory_order_relaxed);
            return reinterpret_cast<T*>(slot->bytes);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) {
        if (reinterpret_cast<std::byte*>(p) == slot->bytes) {
            slot->busy.store(false, std::memory_order_release);
            return;
        }
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const LeaseAllocator<U>& other) const {
        return slot == other.slot;
    }
};

// Whether `owner` is the only reference left. use_count() reads the count
// without ordering anything, so a thread that reuses what it finds unshared
// could write over memory another thread read just before letting go of it.
// Taking a reference and dropping it again is a read-modify-write of the count
// that acquires: every release of a reference before it happens before what
// the caller does next.
template <class T>
bool heldOnlyHere(const std::shared_ptr<T>& owner) {
    if (owner.use_count() != 1) return false;
    const std::shared_ptr<T> synchronized = owner;
    return true;
}

}  // namespace

PredictionResult::PredictionResult(std::vector<std::string> outputNames)
    : names_(std::move(outputNames)), arrays_(names_.size()), madeHere_(names_.size(), false) {}

std::set<std::string> PredictionResult::featureNames() const { return {names_.begin(), names_.end()}; }

std::optional<MLFeatureValue> PredictionResult::featureValue(const std::string& name) const {
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name && arrays_[i]) return MLFeatureValue(arrays_[i]);
    return std::nullopt;
}

std::shared_ptr<MLFeatureProvider> PredictionResult::lease(const std::shared_ptr<PredictionResult>& self) {
    struct Release {
        std::shared_ptr<PredictionResult> kept;
        void operator()(MLFeatureProvider*) {
            kept->dropBackings();
            kept.reset();
        }
    };
    return std::shared_ptr<MLFeatureProvider>(self.get(), Release{self},
                                              LeaseAllocator<PredictionResult>(self->leaseSlot_));
}

bool PredictionResult::available(const std::shared_ptr<PredictionResult>& self) {
    return heldOnlyHere(self) && !self->leaseSlot_->busy.load(std::memory_order_acquire);
}

void PredictionResult::dropBackings() {
    for (size_t i = 0; i < arrays_.size(); ++i)
        if (!madeHere_[i]) arrays_[i].reset();
}

void PredictionResult::setBacked(size_t index, const std::shared_ptr<MLMultiArray>& backing) {
    arrays_[index] = backing;
    madeHere_[index] = false;
}

MLMultiArray& PredictionResult::ownArray(size_t index, const onnxgraph::Shape& shape, MLMultiArrayDataType type,
                                         const std::vector<int64_t>& strides) {
    const bool laidOut = !strides.empty() && layoutFits(shape, onnxgraph::Shape(strides));
    std::shared_ptr<MLMultiArray>& held = arrays_[index];
    const bool reusable = held && madeHere_[index] && heldOnlyHere(held) && held->dataType() == type &&
                          std::equal(held->shape().begin(), held->shape().end(), shape.begin(), shape.end()) &&
                          (laidOut ? held->strides() == strides : held->isContiguous());
    if (!reusable) {
        std::vector<int64_t> dimensions(shape.begin(), shape.end());
        held = laidOut ? std::shared_ptr<MLMultiArray>(makeZeroedArray(std::move(dimensions), type, strides))
                       : std::make_shared<MLMultiArray>(std::move(dimensions), type);
        madeHere_[index] = true;
    }
    return *held;
}

}  // namespace coreml
