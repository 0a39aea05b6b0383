/*
 * Checks the BK-tree over custom vocabulary terms. The tree is keyed on each term's lower-cased
 * text, and a visitor callback records which nodes a search visits, so the tests can check both
 * results and pruning. An empty tree, edge distances including negative and extreme limits, and
 * duplicate keys that differ only in case are all covered.
 */
#include "Vokaline/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vokaline;

namespace {

// Wraps each text in a term built from that text alone.
std::vector<CustomVocabularyTerm> termsOf(const std::vector<std::string>& texts) {
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& text : texts) terms.emplace_back(text);
    return terms;
}

// (key, distance) of each result, in order.
std::vector<std::pair<std::string, int64_t>> found(const std::vector<BKTree::SearchResult>& results) {
    std::vector<std::pair<std::string, int64_t>> pairs;
    for (const auto& result : results) pairs.emplace_back(result.normalizedText, result.distance);
    return pairs;
}

struct Search {
    std::vector<std::pair<std::string, int64_t>> results;
    std::vector<std::string> visited;
};

// The visitor appends each key in visiting order, which lets the tests check which subtrees were
// pruned.
Search searched(const BKTree& tree, const std::string& query, int64_t maxDistance) {
    Search search;
    search.results =
        found(tree.search(query, maxDistance, [&](const std::string& key) { search.visited.push_back(key); }));
    return search;
}

using Found = std::vector<std::pair<std::string, int64_t>>;
using Keys = std::vector<std::string>;

TEST(BKTree, WithoutTermsEverySearchIsEmpty) {
    const BKTree tree({});
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0u);
    EXPECT_TRUE(tree.search("anything", 3).empty());
    // An empty tree returns nothing, even with the widest possible distance.
    EXPECT_TRUE(tree.search("", std::numeric_limits<int64_t>::max()).empty());
}

TEST(BKTree, VisitsOnlyTheSubtreesThatCanMatch) {
    // cat is the root with bat (1) and dog (3) below it; cart lies under bat (2).
    const BKTree tree(termsOf({"cat", "bat", "cart", "dog"}));
    EXPECT_EQ(tree.count(), 4u);
    struct Case {
        std::string query;
        int64_t maxDistance;
        Found results;
        Keys visited;
    };
    // "dog" at 0 visits only cat and dog: cat lies at 3, so only an edge of exactly 3 can hold a
    // match. A negative limit still visits the root but accepts nothing. Results follow the order
    // of visits.
    const std::vector<Case> cases = {
        {"cat", 1, {{"cat", 0}, {"bat", 1}, {"cart", 1}}, {"cat", "bat", "cart"}},
        {"CAT", 0, {{"cat", 0}}, {"cat"}},
        {"dog", 0, {{"dog", 0}}, {"cat", "dog"}},
        {"cat", -1, {}, {"cat"}},
        {"cat", std::numeric_limits<int64_t>::min(), {}, {"cat"}},
        // Children are pushed in ascending distance, so the farthest is visited first.
        {"cat",
         std::numeric_limits<int64_t>::max(),
         {{"cat", 0}, {"dog", 3}, {"bat", 1}, {"cart", 1}},
         {"cat", "dog", "bat", "cart"}},
    };
    for (const auto& [query, maxDistance, results, visited] : cases) {
        const Search search = searched(tree, query, maxDistance);
        EXPECT_EQ(search.results, results) << query << " within " << maxDistance;
        EXPECT_EQ(search.visited, visited) << query << " within " << maxDistance;
    }
}

TEST(BKTree, KeysAreTheLowerCasedTextsOnly) {
    // Four terms go in and four keys stay, so the two "kubernetes" keys are not merged.
    std::vector<CustomVocabularyTerm> terms = termsOf({"Kubernetes", "kubernetes", "Café"});
    terms.emplace_back("Okapi", std::nullopt, std::vector<std::string>{"oh copy"});
    const BKTree tree(terms);
    EXPECT_EQ(tree.count(), 4u);

    // Texts that differ only in case both stay, the second as the first's child at 0.
    const Search kubernetes = searched(tree, "KUBERNETES", 0);
    EXPECT_EQ(kubernetes.results, (Found{{"kubernetes", 0}, {"kubernetes", 0}}));
    const auto both = tree.search("KUBERNETES", 0);
    // Each result keeps its original term, so the case survives in term.text().
    EXPECT_EQ(both[0].term.text(), "Kubernetes");
    EXPECT_EQ(both[1].term.text(), "kubernetes");

    EXPECT_TRUE(tree.search("oh copy", 2).empty());                  // aliases are not indexed
    EXPECT_EQ(found(tree.search("cafe", 1)), (Found{{"café", 1}}));  // an accent is one substitution
    EXPECT_TRUE(tree.search("cafe", 0).empty());
    // A leading space adds one edit, so a limit of 0 finds nothing.
    EXPECT_TRUE(tree.search(" café", 0).empty());  // nothing is trimmed
}

}  // namespace
