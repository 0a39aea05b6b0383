#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcPrefixTrie.h"

#include <algorithm>

namespace vokaline {

CtcPrefixTrie::CtcPrefixTrie() { nodes_.push_back({root, root, 0, 0}); }

CtcPrefixTrie::Node CtcPrefixTrie::child(Node parent, uint32_t token) {
    const auto [found, added] = children_.try_emplace(key(parent, token), static_cast<Node>(nodes_.size()));
    if (added) {
        // Skew-binary jump pointers: jump twice as far as the parent's jump when its two jumps are equal.
        const Entry& up = nodes_[parent];
        const Entry& upJump = nodes_[up.jump];
        const Node jump = parent != root && up.depth - upJump.depth == upJump.depth - nodes_[upJump.jump].depth
                              ? upJump.jump
                              : parent;
        nodes_.push_back({parent, jump, token, up.depth + 1});
    }
    return found->second;
}

int CtcPrefixTrie::compare(Node a, Node b) const {
    if (a == b) return 0;
    const uint32_t depthA = nodes_[a].depth;
    const uint32_t depthB = nodes_[b].depth;
    // Bring the deeper one up to the other's depth.
    const auto ancestorAt = [&](Node node, uint32_t depth) {
        while (nodes_[node].depth > depth)
            node = nodes_[nodes_[node].jump].depth >= depth ? nodes_[node].jump : nodes_[node].parent;
        return node;
    };
    a = ancestorAt(a, depthB);
    b = ancestorAt(b, depthA);
    if (a == b) return depthA > depthB ? 1 : -1;  // one is a prefix of the other
    // Climb to the children of the last common node; equal depths have jumps of equal depth.
    while (nodes_[a].parent != nodes_[b].parent) {
        if (nodes_[a].jump != nodes_[b].jump) {
            a = nodes_[a].jump;
            b = nodes_[b].jump;
        } else {
            a = nodes_[a].parent;
            b = nodes_[b].parent;
        }
    }
    return nodes_[a].token < nodes_[b].token ? -1 : 1;
}

std::vector<int64_t> CtcPrefixTrie::tokens(Node node) const {
    std::vector<int64_t> result(nodes_[node].depth);
    for (size_t i = result.size(); i > 0; --i, node = nodes_[node].parent) result[i - 1] = nodes_[node].token;
    return result;
}

void CtcPrefixTrie::collect(const std::vector<Node*>& live) {
    if (nodes_.size() < collectAt_) return;
    std::vector<Node> renumbered(nodes_.size(), 0);  // 0: dropped (the root is always kept as 0)
    renumbered[root] = 1;
    for (const Node* node : live)
        for (Node n = *node; renumbered[n] == 0; n = nodes_[n].parent) renumbered[n] = 1;
    std::vector<Entry> kept;
    children_.clear();
    for (Node n = 0; n < nodes_.size(); ++n) {
        if (renumbered[n] == 0) continue;
        renumbered[n] = static_cast<Node>(kept.size());
        Entry entry = nodes_[n];
        if (n != root) {
            entry.parent = renumbered[entry.parent];
            entry.jump = renumbered[entry.jump];
            children_.emplace(key(entry.parent, entry.token), renumbered[n]);
        }
        kept.push_back(entry);
    }
    for (Node* node : live) *node = renumbered[*node];
    nodes_ = std::move(kept);
    collectAt_ = std::max<size_t>(2 * nodes_.size(), 1 << 16);
}

}  // namespace vokaline
