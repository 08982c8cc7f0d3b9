#pragma once

#include <cmath>
#include <cstddef>

// How many tracks a list of the coming or the played tracks may be asked for (the HTTP routes and
// obs-websocket alike): a whole number from 1 to 100, five when not given.
constexpr size_t kDefaultListLimit = 5;
constexpr size_t kMaxListLimit = 100;
constexpr const char *kListLimitError = "limit must be a whole number from 1 to 100";

inline bool listLimitFrom(double value, size_t &limit)
{
	if (!std::isfinite(value) || value < 1 || value > static_cast<double>(kMaxListLimit) ||
	    value != std::floor(value))
		return false;
	limit = static_cast<size_t>(value);
	return true;
}
