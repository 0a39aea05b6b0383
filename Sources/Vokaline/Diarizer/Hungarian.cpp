/*
 * Solves the square assignment problem with row and column potentials, adding one row at a time
 * and growing a path of columns from it until the path reaches a free column, then shifting the
 * matches along that path. Inside, rows and columns are 1-based and index 0 is a sentinel; the
 * answer converts them back to 0-based.
 */
#include "Vokaline/Diarizer/Hungarian.h"

#include <algorithm>
#include <stdexcept>

namespace vokaline::Hungarian {

std::vector<int64_t> solve(const std::vector<int64_t>& costSquare, size_t n) {
    if (n == 0) return {};
    // Dividing instead of multiplying keeps n × n from overflowing; e.g. n = 3 with 8 values gives
    // 8 / 3 = 2 < 3, so it throws.
    if (costSquare.size() / n < n)
        throw std::invalid_argument("Hungarian: the cost matrix holds fewer than n × n values");
    // Row and column potentials, the row matched to each column and the
    // previous column on the augmenting path; index 0 is a sentinel.
    std::vector<int64_t> u(n + 1, 0), v(n + 1, 0);
    std::vector<size_t> p(n + 1, 0), way(n + 1, 0);
    std::vector<int64_t> minv(n + 1);
    std::vector<char> used(n + 1);
    for (size_t i = 1; i <= n; ++i) {
        // The new row sits on sentinel column 0, so the path search starts from it.
        p[0] = i;
        size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), kInfinity);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const size_t i0 = p[j0];
            int64_t delta = kInfinity;
            size_t j1 = 0;
            for (size_t j = 1; j <= n; ++j) {
                if (used[j]) continue;
                // Reduced cost of row i0 against column j under the current potentials.
                const int64_t cur = costSquare[(i0 - 1) * n + (j - 1)] - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                // Strict < keeps the lowest column among equal reduced costs.
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Rows and columns already on the path shift their potentials by delta, so matched
            // pairs keep a reduced cost of zero; columns off the path lower their minv by the same
            // delta.
            for (size_t j = 0; j <= n; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks back along way, moving each row one column further along the path.
        do {
            const size_t previous = way[j0];
            p[j0] = p[previous];
            j0 = previous;
        } while (j0 != 0);
    }
    std::vector<int64_t> answer(n, -1);
    for (size_t j = 1; j <= n; ++j)
        if (p[j] != 0) answer[p[j] - 1] = static_cast<int64_t>(j - 1);
    return answer;
}

}  // namespace vokaline::Hungarian
