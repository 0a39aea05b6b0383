#pragma once

// A ready-to-run copy of the forms a graph's kernels make of its weights
// (packed for the processor), kept in a file beside the graph so that later
// loads map them instead of making them again.
//
// The copy is bound to the graph file as it was read (device, inode, size,
// modification and change times), to this build's packing and the
// processor's choices (PreparedWeights::fingerprint), and checked whole
// (header, table and contents under checksums, every size against the file's
// and against what the form's own numbers imply) before anything of it is
// used. A copy that fails any of that is not used; the load makes its forms
// as without one and, once it succeeds, writes a fresh copy through a
// temporary sibling renamed over the old one, when it leaves the room's
// headroom free (PreparedWeightsRoom.h). A folder that cannot be written, or
// a volume without the room, keeps no copy and the load goes on.
//
// A form type takes part when it says how it is written and read back:
//   static constexpr uint32_t preparedKind;  // unique among the types
//   PreparedImage preparedImage() const;
//   static std::shared_ptr<const T> fromPrepared(const PreparedView& view);
//     (null when the numbers do not describe a form this build makes)

#include "Platform/ONNX/Detail/ModelFileSplit.h"
#include "Platform/ONNX/PreparedWeightsRoom.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace onnxgraph {

// A form as written: a few integers and its blocks of bytes.
struct PreparedImage {
    std::vector<int64_t> numbers;
    std::vector<std::span<const std::byte>> blocks;
};

// A form as read back: the same, the blocks in the mapped copy (each 64-byte
// aligned), which `keeper` holds.
struct PreparedView {
    std::vector<int64_t> numbers;
    std::vector<std::span<const std::byte>> blocks;
    std::shared_ptr<const void> keeper;
};

template <class T>
concept PreparedForm = requires(const T& form, const PreparedView& view) {
    { T::preparedKind } -> std::convertible_to<uint32_t>;
    { form.preparedImage() } -> std::same_as<PreparedImage>;
    { T::fromPrepared(view) } -> std::same_as<std::shared_ptr<const T>>;
};

// Forms read from copies and made afresh by loads that keep a copy, in this
// process so far (for tests).
struct PreparedWeightsCounts {
    uint64_t reused = 0, made = 0;
};
PreparedWeightsCounts preparedWeightsCounts();

class PreparedWeights {
public:
    // The copy at `file` for the graph file of `source`; a missing, foreign
    // or damaged copy is only not used. A fresh copy is written under
    // `room` (none: whenever the folder takes it), which outlives this.
    PreparedWeights(std::filesystem::path file, const ModelFileIdentity& source,
                    const PreparedWeightsRoom* room = nullptr);
    ~PreparedWeights();
    PreparedWeights(const PreparedWeights&) = delete;
    PreparedWeights& operator=(const PreparedWeights&) = delete;

    // The form the copy holds next, when it was kept under `key` (what names
    // it in the graph: the node, the form and its inputs' types and shapes),
    // else the one `make` gives. A load asks for its forms in the same order
    // each time, so the order tells apart forms whose keys agree.
    template <PreparedForm T, class Make>
    std::shared_ptr<const T> obtain(const std::string& key, Make&& make) {
        if (const PreparedView* view = find(key, T::preparedKind))
            if (auto form = T::fromPrepared(*view)) {
                keep(key, T::preparedKind, form, form->preparedImage(), true);
                return form;
            }
        std::shared_ptr<const T> made = make();
        if (made) keep(key, T::preparedKind, made, made->preparedImage(), false);
        return made;
    }

    // After a load that succeeded: writes a fresh copy when a form was made
    // here or the copy held others, and the room allows it. Failures leave
    // no copy and are not errors.
    void finish();

    // What the build's packing gives on this processor, as a number: the
    // copy is bound to it, so a change to either makes copies of no use.
    static uint64_t fingerprint();

private:
    struct Copy;
    struct Kept {
        std::string key;
        uint32_t kind;
        std::shared_ptr<const void> form;
        PreparedImage image;
    };
    const PreparedView* find(const std::string& key, uint32_t kind);
    void keep(const std::string& key, uint32_t kind, std::shared_ptr<const void> form, PreparedImage image,
              bool reused);
    void removeUnusableCopy() const;
    bool leavesHeadroom(uint64_t copyBytes) const;

    std::filesystem::path file_;
    ModelFileIdentity source_;
    const PreparedWeightsRoom* room_;
    std::unique_ptr<Copy> copy_;  // null: none usable
    // The regular file that stood at `file_` when the copy was not usable
    // (device and inode), if one did.
    std::optional<std::pair<uint64_t, uint64_t>> unusableFile_;
    std::vector<Kept> kept_;
    bool madeAny_ = false;
};

// The whole-content checksum of the copies (64-bit, not cryptographic: it
// finds damage, the copy lies where the model does); runs on the pool's
// threads for large inputs.
uint64_t preparedChecksum(std::span<const std::byte> bytes);

}  // namespace onnxgraph
