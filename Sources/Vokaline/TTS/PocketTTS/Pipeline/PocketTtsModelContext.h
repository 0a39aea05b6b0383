#pragma once

#include <utility>

namespace vokaline {
class PocketTtsModelStore;
}

namespace vokaline::PocketTtsSynthesizer {

// The model store the synthesis entry points read, bound per thread for the
// length of one call by withModelStore. Producers (the streaming generator, a
// session's task) never read it: they are handed everything when made.

// The store bound on this thread, or null.
PocketTtsModelStore* currentModelStore() noexcept;

// The bound store; throws PocketTTSError::processingFailed("PocketTtsSynthesizer
// requires a model store context.") when none is bound.
PocketTtsModelStore& requireModelStore();

namespace detail {

// Binds a store on this thread and restores the earlier binding when it goes.
class ModelStoreBinding {
public:
    explicit ModelStoreBinding(PocketTtsModelStore& store) noexcept;
    ~ModelStoreBinding();
    ModelStoreBinding(const ModelStoreBinding&) = delete;
    ModelStoreBinding& operator=(const ModelStoreBinding&) = delete;

private:
    PocketTtsModelStore* previous_;
};

}  // namespace detail

// Runs `operation` on this thread with `store` bound, and gives back what it
// returns. The earlier binding comes back afterwards, also when `operation`
// throws and when calls nest.
template <typename Operation>
decltype(auto) withModelStore(PocketTtsModelStore& store, Operation&& operation) {
    detail::ModelStoreBinding binding(store);
    return std::forward<Operation>(operation)();
}

}  // namespace vokaline::PocketTtsSynthesizer
