/*
 * Keeps a per-thread pointer to the current model store. ModelStoreBinding saves the earlier
 * pointer and puts it back in its destructor, so bindings on one thread nest like a stack; other
 * threads never see them.
 */
#include "Vokaline/TTS/PocketTTS/Pipeline/PocketTtsModelContext.h"

#include "Vokaline/TTS/PocketTTS/PocketTTSError.h"

namespace vokaline::PocketTtsSynthesizer {

namespace {

thread_local PocketTtsModelStore* boundStore = nullptr;

}  // namespace

PocketTtsModelStore* currentModelStore() noexcept { return boundStore; }

PocketTtsModelStore& requireModelStore() {
    if (boundStore == nullptr) {
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    }
    return *boundStore;
}

namespace detail {

ModelStoreBinding::ModelStoreBinding(PocketTtsModelStore& store) noexcept : previous_(boundStore) {
    boundStore = &store;
}

ModelStoreBinding::~ModelStoreBinding() { boundStore = previous_; }

}  // namespace detail

}  // namespace vokaline::PocketTtsSynthesizer
