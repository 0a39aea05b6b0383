#include "Platform/CoreML/MLState.h"

#include "Platform/CoreML/MLModelError.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace coreml {

namespace {

// Zeroed, 64-byte aligned memory for a buffer of this layout.
std::unique_ptr<MLMultiArray> makeBuffer(const MLStateBufferDeclaration& declaration) {
    int64_t span = 1;
    for (size_t d = 0; d < declaration.shape.size(); ++d) {
        if (declaration.shape[d] == 0) span = 0;
        if (span > 0) span += (declaration.shape[d] - 1) * declaration.strides[d];
    }
    const size_t bytes = static_cast<size_t>(span) * byteSize(declaration.dataType);
    const size_t rounded = std::max<size_t>((bytes + 63) / 64 * 64, 64);
    void* memory = std::aligned_alloc(64, rounded);
    if (!memory) throw std::bad_alloc();
    std::memset(memory, 0, rounded);
    return std::make_unique<MLMultiArray>(memory, declaration.shape, declaration.dataType, declaration.strides,
                                          [](void* p) { std::free(p); });
}

std::atomic<int> modelStateSupport{-1};  // -1: the platform's answer; 0 or 1: a test's

}  // namespace

MLState::MLState(std::vector<MLStateBufferDeclaration> declarations) : declarations_(std::move(declarations)) {
    for (const auto& declaration : declarations_) buffers_.push_back(makeBuffer(declaration));
}

void MLState::withMultiArray(const std::string& name, const std::function<void(MLMultiArray&)>& body) {
    for (size_t i = 0; i < declarations_.size(); ++i)
        if (declarations_[i].name == name) {
            std::lock_guard lock(mutex_);
            body(*buffers_[i]);
            return;
        }
    std::string known;
    for (const auto& declaration : declarations_) known += (known.empty() ? "\"" : ", \"") + declaration.name + "\"";
    throw MLModelError(MLModelError::Code::stateBufferNotFound,
                       "The state has no buffer \"" + name + "\" (it has " + (known.empty() ? "none" : known) + ")");
}

bool platformSupportsModelState() {
    const int forced = modelStateSupport.load(std::memory_order_relaxed);
    return forced < 0 || forced == 1;
}

void setPlatformSupportsModelStateForTesting(std::optional<bool> supported) {
    modelStateSupport.store(supported ? int(*supported) : -1, std::memory_order_relaxed);
}

}  // namespace coreml
