#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace onnxgraph {

// Weights that graphs loaded one by one hold once: graphs loaded with the
// same share find the constants (and the packed forms kernels make of them)
// that another of them already holds, under a key naming the initializers
// by name and by the digest of their bytes. The share keeps nothing alive
// itself: a form goes with the last graph that holds it.
class WeightShare {
public:
    // The form kept under `key` while some graph still holds it, else the
    // one `make` gives (null: nothing to keep), kept from now on.
    template <class T, class Make>
    std::shared_ptr<const T> obtain(const std::string& key, Make&& make) {
        if (auto found = find(key)) return std::static_pointer_cast<const T>(found);
        std::shared_ptr<const T> made = make();
        if (!made) return made;
        return std::static_pointer_cast<const T>(keep(key, made));
    }

private:
    std::shared_ptr<const void> find(const std::string& key);
    // Keeps `made`, unless a form made meanwhile under the same key is alive:
    // that one is returned instead.
    std::shared_ptr<const void> keep(const std::string& key, std::shared_ptr<const void> made);

    std::mutex mutex_;
    std::unordered_map<std::string, std::weak_ptr<const void>> forms_;
    std::size_t keptSincePruning_ = 0;
};

// Bytes of packed weights (the forms kernels keep of constant inputs) alive
// in the process, all graphs together; shared forms count once.
std::size_t packedWeightBytes();
void countPackedWeightBytes(std::ptrdiff_t change);

// `form` counted in packedWeightBytes() until its last holder lets go.
template <class T>
std::shared_ptr<const T> countedPackedForm(std::shared_ptr<const T> form) {
    if (!form) return form;
    struct Counted {
        Counted(std::shared_ptr<const T> kept) : form(std::move(kept)), bytes(form->bytes()) {
            countPackedWeightBytes(static_cast<std::ptrdiff_t>(bytes));
        }
        ~Counted() { countPackedWeightBytes(-static_cast<std::ptrdiff_t>(bytes)); }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        std::shared_ptr<const T> form;
        std::size_t bytes;
    };
    auto holder = std::make_shared<Counted>(std::move(form));
    const T* object = holder->form.get();
    return std::shared_ptr<const T>(std::move(holder), object);
}

}  // namespace onnxgraph
