/*
 * Finds medians by partial selection rather than a full sort, the copying form handing over to the
 * in-place one.
 */
#include "lag/LagGrid.h"

#include <algorithm>

namespace tarvido {

double medianOf(const std::vector<double>& values) {
    std::vector<double> v = values;
    return medianInPlace(v);
}

double medianInPlace(std::vector<double>& v) {
    if (v.empty()) return 0.0;
    const size_t n = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), v.end());
    const double upper = v[n];
    if (v.size() % 2 == 1) return upper;
    // The n values before v[n] are no larger but unordered, so their maximum is the lower middle:
    // 4, 1, 3, 2 gives 0.5 * (3 + 2) = 2.5.
    return 0.5 * (upper + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)));
}

}  // namespace tarvido
