#pragma once

// The p-th fraction (0 to 1) of a set of measurements: 0.5 the median, 1 the largest.

#include <algorithm>
#include <vector>

namespace benchlib {

inline double percentile(std::vector<double> v, double p)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * p))];
}

} // namespace benchlib
