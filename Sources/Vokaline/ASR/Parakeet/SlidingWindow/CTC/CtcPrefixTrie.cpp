#include "Vokaline/ASR/Parakeet/SlidingWindow/CTC/CtcPrefixTrie.h"

#include <algorithm>

namespace vokaline {

CtcPrefixTrie::CtcPrefixTrie() { nodes_.push_back({root, 0, 0}); }

CtcPrefixTrie::Node CtcPrefixTrie::child(Node parent, uint32_t token) {
    const auto [found, added] = children_.try_emplace(key(parent, token), static_cast<Node>(nodes_.size()));
    if (added) nodes_.push_back({parent, token, nodes_[parent].depth + 1});
    return found->second;
}

int CtcPrefixTrie::compare(Node a, Node b) const {
    if (a == b) return 0;
    // Bring both to the same depth, then climb to the children of their last common node.
    bool aLonger = false;
    bool bLonger = false;
    for (; nodes_[a].depth > nodes_[b].depth; aLonger = true) a = nodes_[a].parent;
    for (; nodes_[b].depth > nodes_[a].depth; bLonger = true) b = nodes_[b].parent;
    if (a == b) return aLonger ? 1 : (bLonger ? -1 : 0);
    while (nodes_[a].parent != nodes_[b].parent) {
        a = nodes_[a].parent;
        b = nodes_[b].parent;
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
            children_.emplace(key(entry.parent, entry.token), renumbered[n]);
        }
        kept.push_back(entry);
    }
    for (Node* node : live) *node = renumbered[*node];
    nodes_ = std::move(kept);
    collectAt_ = std::max<size_t>(2 * nodes_.size(), 1 << 16);
}

}  // namespace vokaline
