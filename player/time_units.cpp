#include "time_units.h"

int64_t secondsToMilliseconds(double seconds)
{
	const double ms = seconds * 1000.0;
	if (!(ms == ms))
		return 0;
	// 2^63 is exactly representable; anything at or beyond it does not fit.
	if (ms >= 9223372036854775808.0)
		return INT64_MAX;
	if (ms <= -9223372036854775808.0)
		return INT64_MIN;
	return static_cast<int64_t>(ms);
}
