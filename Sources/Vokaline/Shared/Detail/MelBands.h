#pragma once

// A filter bank of band-limited rows (mel triangles) kept as each band's run
// of non-zero weights, so a band's energy adds only the bins it covers.

#include <cstddef>
#include <utility>
#include <vector>

namespace vokaline::detail {

class MelBands {
public:
    // One row of spectrum-bin weights per band.
    explicit MelBands(const std::vector<std::vector<float>>& rows) {
        for (const std::vector<float>& row : rows) {
            size_t first = 0;
            while (first < row.size() && row[first] == 0.0f) ++first;
            size_t last = row.size();
            while (last > first && row[last - 1] == 0.0f) --last;
            runs_.push_back({weights_.size(), last - first, first});
            weights_.insert(weights_.end(), row.begin() + static_cast<std::ptrdiff_t>(first),
                            row.begin() + static_cast<std::ptrdiff_t>(last));
        }
    }

    int count() const { return static_cast<int>(runs_.size()); }

    // The energy of every band in `power` (bins as wide as the rows), summed
    // in the power's precision, band b written to energies[b * stride].
    template <typename Power, typename Energy>
    void energies(const Power* power, Energy* energies, size_t stride = 1) const {
        for (size_t b = 0; b < runs_.size(); ++b) {
            const Run& run = runs_[b];
            const float* weights = weights_.data() + run.start;
            const Power* bins = power + run.firstBin;
            Power sum = 0;
            for (size_t k = 0; k < run.length; ++k) sum += weights[k] * bins[k];
            energies[b * stride] = static_cast<Energy>(sum);
        }
    }

private:
    struct Run {
        size_t start;     // the band's first weight in weights_
        size_t length;    // its non-zero run
        size_t firstBin;  // the spectrum bin of the run's first weight
    };
    std::vector<Run> runs_;
    std::vector<float> weights_;
};

}  // namespace vokaline::detail
