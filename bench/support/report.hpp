#pragma once
// The line each benchmark prints per measured pair, for scripts/bench.sh to gather into
// one table:
//   @row|<path>|<unit>|<launcher median>|<launcher min>|<yardstick>|<its median>|<its min>|<goal>
// The goal is the largest ratio of the two medians that passes; "-" marks a pair shown for
// comparison only, which passes whenever both sides measured something. A fixed limit
// (50 ms, the 3-second time-out) is a yardstick whose samples are that limit.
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

// A pair shown for comparison, without a goal.
inline constexpr double no_goal = 0.0;

// True when the goal holds (or the pair has none); a pair where either side measured
// nothing never passes.
inline bool print_row(const std::string& path, const char* unit, const std::vector<double>& launcher,
                      const std::string& yardstick, const std::vector<double>& reference, double goal) {
    const double l = median(launcher), r = median(reference);
    char shown_goal[32] = "-";
    if (goal != no_goal) std::snprintf(shown_goal, sizeof shown_goal, "%.2f", goal);
    std::printf("@row|%s|%s|%.3f|%.3f|%s|%.3f|%.3f|%s\n", path.c_str(), unit, l, minimum(launcher),
                yardstick.c_str(), r, minimum(reference), shown_goal);
    std::fflush(stdout);
    return l > 0 && r > 0 && (goal == no_goal || l / r <= goal);
}

} // namespace vh::bench
