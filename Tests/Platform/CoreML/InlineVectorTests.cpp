// The inline vector behind shapes against std::vector over random edits,
// across the inline/heap boundary and with values taken from itself.
#include "Platform/ONNX/InlineVector.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

using onnxgraph::InlineVector;

TEST(InlineVector, EditsMatchStdVectorAcrossTheInlineLimit) {
    std::mt19937 generator(3);
    // Draws are inclusive: below(bound) yields 0 to bound. So below(v.size()) can name the end
    // position, and below(9) yields 0 to 9, with 9 reaching the default case.
    auto below = [&](size_t bound) { return std::uniform_int_distribution<size_t>(0, bound)(generator); };
    InlineVector<int64_t, 4> v;
    std::vector<int64_t> expected;
    for (int step = 0; step < 4000; ++step) {
        const auto value = static_cast<int64_t>(generator() % 1000);
        switch (below(9)) {
            case 0: v.push_back(value), expected.push_back(value); break;
            case 1:  // a value of its own, while it may grow
                if (!v.empty()) {
                    // at runs from 0 to size - 1. When v is full, push_back must read v[at] before
                    // its storage moves.
                    const size_t at = below(v.size() - 1);
                    v.push_back(v[at]), expected.push_back(expected[at]);
                }
                break;
            case 2: {
                // at may equal the size, which appends. A count of 0 inserts nothing.
                const size_t at = below(v.size()), count = below(5);
                v.insert(v.begin() + at, count, value);
                expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), count, value);
                break;
            }
            case 3: {  // a run of its own elements, inserted into itself
                // first <= last <= size, so the run may be empty. std::vector may not range-insert
                // from itself, so the reference inserts a copy of the run.
                const size_t first = below(v.size()), last = first + below(v.size() - first), at = below(v.size());
                v.insert(v.begin() + at, v.begin() + first, v.begin() + last);
                const std::vector<int64_t> run(expected.begin() + static_cast<std::ptrdiff_t>(first),
                                               expected.begin() + static_cast<std::ptrdiff_t>(last));
                expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
                break;
            }
            case 4: {
                const size_t first = below(v.size()), last = first + below(v.size() - first);
                // Same bounds as the insert; an empty range erases nothing.
                v.erase(v.begin() + first, v.begin() + last);
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(first),
                               expected.begin() + static_cast<std::ptrdiff_t>(last));
                break;
            }
            case 5: {
                const size_t size = below(12);
                if (!v.empty()) {
                    // The reference gets a copy, while v gets a reference to its own last element,
                    // which the resize may drop or move.
                    const int64_t own = v.back();
                    v.resize(size, v.back()), expected.resize(size, own);
                } else {
                    v.resize(size), expected.resize(size);
                }
                break;
            }
            case 6: {
                // After the move, v is refilled and then overwritten by the move back, so the
                // check below shows the contents survive moving out and in.
                InlineVector<int64_t, 4> moved(std::move(v));
                v = InlineVector<int64_t, 4>(expected.begin(), expected.end());  // refill, then move back
                v = std::move(moved);
                break;
            }
            case 7: {
                const InlineVector<int64_t, 4> copy = v;  // a copy keeps what it copied
                const std::vector<int64_t> before = expected;
                // Sizes 0 to 10 cross the inline limit both ways. The copy is then checked
                // unchanged.
                v.assign(below(10), value);
                expected.assign(v.size(), value);
                ASSERT_EQ(std::vector<int64_t>(copy), before);
                break;
            }
            case 8:
                if (!v.empty()) v.pop_back(), expected.pop_back();
                break;
            // Reached only by 9. Clearing past 40 elements keeps sizes bounded.
            default:
                if (expected.size() > 40) v.clear(), expected.clear();
        }
        ASSERT_EQ(std::vector<int64_t>(v), expected) << "step " << step;
    }
    EXPECT_EQ((InlineVector<int64_t, 4>{1, 2, 3}), (std::vector<int64_t>{1, 2, 3}));
    // Ordering is element by element: 2 < 3 decides.
    EXPECT_LT((InlineVector<int64_t, 4>{1, 2}), (InlineVector<int64_t, 4>{1, 3}));
}
