#pragma once

#include <cstdint>

// The player counts seconds in doubles, the host milliseconds in 64-bit integers. The conversion
// truncates toward zero and saturates: a value out of the integer's range gives its nearest bound (and
// NaN gives 0) instead of undefined behaviour.
int64_t secondsToMilliseconds(double seconds);
