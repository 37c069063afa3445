// Figures over repeated measurements, for benchmarks and the figures some
// tests print.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vl::test {

// The q-quantile (q from 0 to 1) of `values`, interpolated linearly between
// the two nearest values; 0 when there are none.
inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double at = std::clamp(q, 0.0, 1.0) * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const auto above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

// The middle value, or the mean of the two middle values.
inline double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

}  // namespace vl::test
