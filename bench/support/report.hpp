#pragma once
// The line each benchmark prints per measured pair, for scripts/bench.sh to gather into
// one table:
//   @row|<path>|<unit>|<launcher median>|<launcher min>|<yardstick>|<its median>|<its min>|<goal>
// The goal is the largest ratio of the two medians that passes. A fixed limit (50 ms, the
// 3-second time-out) is a yardstick whose samples are that limit.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vh::bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double minimum(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// True when the goal holds; a pair where either side measured nothing never does.
inline bool print_row(const std::string& path, const char* unit, const std::vector<double>& launcher,
                      const std::string& yardstick, const std::vector<double>& reference, double goal) {
    const double l = median(launcher), r = median(reference);
    std::printf("@row|%s|%s|%.3f|%.3f|%s|%.3f|%.3f|%.2f\n", path.c_str(), unit, l, minimum(launcher),
                yardstick.c_str(), r, minimum(reference), goal);
    std::fflush(stdout);
    return l > 0 && r > 0 && l / r <= goal;
}

} // namespace vh::bench
