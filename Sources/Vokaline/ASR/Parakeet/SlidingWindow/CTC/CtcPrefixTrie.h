#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vokaline {

// The token-id prefixes of a beam search as nodes of a trie: a prefix is one
// node (the same prefix always the same node, while it lives), so a beam
// holds a node instead of a copy of its prefix, and equal prefixes are found
// by node. Nodes no beam reaches any more are dropped now and then.
class CtcPrefixTrie {
public:
    using Node = uint32_t;
    static constexpr Node root = 0;  // the empty prefix

    CtcPrefixTrie();

    // The node of prefix(parent) + [token], made when it does not exist.
    Node child(Node parent, uint32_t token);
    uint32_t token(Node node) const { return nodes_[node].token; }  // the last token (not of the root)
    size_t size() const { return nodes_.size(); }

    // Negative, zero or positive as prefix(a) sorts before, equal to or after
    // prefix(b) in lexicographic order of token ids (a prefix before its extensions).
    int compare(Node a, Node b) const;
    std::vector<int64_t> tokens(Node node) const;

    // When many nodes have been made since the last time, drops every node
    // that is not one of `live` or an ancestor of one, renumbering `live`.
    void collect(const std::vector<Node*>& live);

private:
    struct Entry {
        Node parent;
        Node jump;  // an ancestor chosen so that any ancestor is reached in O(log depth) steps
        uint32_t token;
        uint32_t depth;
    };
    static uint64_t key(Node parent, uint32_t token) { return (uint64_t(parent) << 32) | token; }

    std::vector<Entry> nodes_;  // a parent always before its children
    std::unordered_map<uint64_t, Node> children_;
    size_t collectAt_ = 1 << 16;
};

}  // namespace vokaline
