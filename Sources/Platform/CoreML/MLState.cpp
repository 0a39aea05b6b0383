/*
 * Builds the buffers of a stateful model, one zeroed multi-array per declaration, and hands a
 * caller one of them by name under the state's mutex. It also holds a process-wide switch that
 * tests use to override whether model state is reported as supported.
 */
#include "Platform/CoreML/MLState.h"

#include "Platform/CoreML/Detail/ZeroedArray.h"
#include "Platform/CoreML/MLModelError.h"

#include <atomic>

namespace coreml {

namespace {

// platformSupportsModelState reads -1 and 1 as supported and 0 as not.
std::atomic<int> modelStateSupport{-1};  // -1: the platform's answer; 0 or 1: a test's

}  // namespace

MLState::MLState(std::vector<MLStateBufferDeclaration> declarations) : declarations_(std::move(declarations)) {
    for (const auto& declaration : declarations_)
        buffers_.push_back(makeZeroedArray(declaration.shape, declaration.dataType, declaration.strides));
}

void MLState::withMultiArray(const std::string& name, const std::function<void(MLMultiArray&)>& body) {
    // The search is linear, and the first declaration with a matching name wins. The lock is taken
    // only once the buffer is found, and it is held for the whole of `body`, so no prediction with
    // this state overlaps it.
    for (size_t i = 0; i < declarations_.size(); ++i)
        if (declarations_[i].name == name) {
            std::lock_guard lock(mutex_);
            body(*buffers_[i]);
            return;
        }
    std::string known;
    // For declarations "a" and "b" this builds the text "a", "b", each name quoted.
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
